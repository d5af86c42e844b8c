/*
 * Converts contacts, messages and threads to JSON values and reads the contact list back from
 * text. Writing nests the converters: a thread converts its contact and its messages, and
 * EncodeContacts converts a list of contacts before printing it. Reading runs from DecodeContacts
 * through ReadContact to ReadText, and an error found at the bottom is passed up and ends the loop
 * over the list. No state is shared between calls.
 */
#include "msg/records.h"

#include <utility>

namespace brm::msg {

std::string Contact::Addr(std::string_view link) const {
  if (link == kAPRS) return aprs;
  if (link == kRockBLOCK) return rockblock;
  if (link == kZOLEO) return zoleo;
  return "";
}

void Contact::SetAddr(std::string_view link, std::string addr) {
  if (link == kAPRS) {
    aprs = std::move(addr);
  } else if (link == kRockBLOCK) {
    rockblock = std::move(addr);
  } else if (link == kZOLEO) {
    zoleo = std::move(addr);
  }
}

json::Value ToJson(const Contact& c) {
  json::Value v = json::Value::object();
  // Members come out in the order they are assigned here, so reordering these lines changes the
  // text of contacts.json.
  v["name"] = c.name;
  if (!c.aprs.empty()) v["aprs"] = c.aprs;
  if (!c.rockblock.empty()) v["rockblock"] = c.rockblock;
  if (!c.zoleo.empty()) v["zoleo"] = c.zoleo;
  return v;
}

json::Value ToJson(const Message& m) {
  json::Value v = json::Value::object();
  v["id"] = m.id;
  v["link"] = m.link;
  v["dir"] = m.dir;
  v["peer"] = m.peer;
  v["text"] = m.text;
  if (!m.state.empty()) v["state"] = m.state;
  v["time"] = json::TimeValue(m.time);
  return v;
}

json::Value ToJson(const Thread& t) {
  json::Value v = json::Value::object();
  v["contact"] = ToJson(t.contact);
  json::Value list = json::Value::array();
  for (const Message& m : t.messages) list.push_back(ToJson(m));
  v["messages"] = std::move(list);
  return v;
}

std::string EncodeContacts(const std::vector<Contact>& contacts) {
  json::Value list = json::Value::array();
  for (const Contact& c : contacts) list.push_back(ToJson(c));
  return json::DumpIndent(list);
}

namespace {

// A text member of a contact entry; absent and null leave it empty.
Result<void> ReadText(const json::Value& obj, std::string_view key,
                      std::string* out) {
  const json::Value* v = json::Find(obj, key);
  if (v == nullptr || v->is_null()) return Ok();
  if (!v->is_string()) {
    return json::TypeError(*v, "Contact." + std::string(key), "string");
  }
  *out = v->get<std::string>();
  return Ok();
}

Result<Contact> ReadContact(const json::Value& item) {
  Contact c;
  // A null entry counts as a contact with all fields empty, so it takes a place in the list
  // instead of ending the decode.
  if (item.is_null()) return c;
  if (!item.is_object()) return json::TypeError(item, "", "Contact");
  BRM_RETURN_IF_ERROR(ReadText(item, "name", &c.name));
  BRM_RETURN_IF_ERROR(ReadText(item, "aprs", &c.aprs));
  BRM_RETURN_IF_ERROR(ReadText(item, "rockblock", &c.rockblock));
  BRM_RETURN_IF_ERROR(ReadText(item, "zoleo", &c.zoleo));
  return c;
}

}  // namespace

DecodedContacts DecodeContacts(std::string_view text) {
  DecodedContacts out;
  Result<json::Value> doc = json::Parse(text);
  if (!doc.ok()) {
    out.error = doc.error();
    return out;
  }
  if (doc->is_null()) return out;
  if (!doc->is_array()) {
    out.error = json::TypeError(*doc, "", "list of Contact");
    return out;
  }
  for (const json::Value& item : *doc) {
    // The contact joins the list after all four members are read: with Ann, then a name of 5, then
    // Cy, the result is Ann alone plus the error.
    Result<Contact> c = ReadContact(item);
    if (!c.ok()) {
      out.error = c.error();
      return out;
    }
    out.contacts.push_back(std::move(*c));
  }
  return out;
}

}  // namespace brm::msg
