/*
 * Turns the hub's records into JSON values and reads the settings text back into a Settings. The
 * writers share two helpers, one for contact lists and one for texts that are left out when empty,
 * and add members in the order in which they are to appear in the output. ParseSettings works in
 * the other direction: it starts from default values, overwrites what the document supplies and
 * returns at the first member of a wrong type, so a caller gets either complete settings or an
 * error.
 */
#include "rockblock/records.h"

#include <optional>
#include <utility>

namespace brm::rockblock {

namespace {

// Starts from an explicit array so that no contacts gives [] and not null.
json::Value ContactList(const std::vector<Contact>& contacts) {
  json::Value list = json::Value::array();
  for (const Contact& c : contacts) list.push_back(ContactJson(c));
  return list;
}

// Skipping an empty text loses nothing on reading, since ReadText leaves the default empty string
// for an absent member.
void PutIfNotEmpty(json::Value& obj, const char* key, const std::string& v) {
  if (!v.empty()) obj[key] = v;
}

// A text member: absent or null leaves out unchanged; another kind fails.
Result<void> ReadText(const json::Value& obj, std::string_view key,
                      std::string_view where, std::string* out) {
  const json::Value* v = json::Find(obj, key);
  // Null counts as absent, so {"device": null} reads the same as {}.
  if (v == nullptr || v->is_null()) return Ok();
  if (!v->is_string()) return json::TypeError(*v, where, "string");
  *out = v->get<std::string>();
  return Ok();
}

}  // namespace

// Both members are written even when empty, unlike the optional texts of the other records.
json::Value ContactJson(const Contact& c) {
  json::Value v = json::Value::object();
  v["name"] = c.name;
  v["serial"] = c.serial;
  return v;
}

json::Value SettingsJson(const Settings& s) {
  json::Value v = json::Value::object();
  PutIfNotEmpty(v, "device", s.device);
  PutIfNotEmpty(v, "own_serial", s.own_serial);
  v["contacts"] = ContactList(s.contacts);
  return v;
}

json::Value MsgJson(const Msg& m) {
  json::Value v = json::Value::object();
  v["id"] = m.id;
  v["out"] = m.out;
  PutIfNotEmpty(v, "peer", m.peer);
  PutIfNotEmpty(v, "name", m.name);
  v["text"] = m.text;
  PutIfNotEmpty(v, "state", m.state);
  v["parts"] = m.parts;
  // Zero is left out here, while QuoteJson writes its credits whatever their value.
  if (m.credits != 0) v["credits"] = m.credits;
  PutIfNotEmpty(v, "cost", m.cost);
  if (m.incomplete) v["incomplete"] = true;
  v["time"] = json::TimeValue(m.time);
  return v;
}

json::Value QuoteJson(const Quote& q) {
  json::Value v = json::Value::object();
  v["to"] = q.to;
  PutIfNotEmpty(v, "name", q.name);
  v["bytes"] = q.bytes;
  v["parts"] = q.parts;
  v["credits"] = q.credits;
  v["cost"] = q.cost;
  return v;
}

json::Value HubStatusJson(const HubStatus& s) {
  json::Value v = json::Value::object();
  v["state"] = s.state;
  PutIfNotEmpty(v, "device", s.device);
  PutIfNotEmpty(v, "error", s.error);
  PutIfNotEmpty(v, "busy", s.busy);
  PutIfNotEmpty(v, "own_serial", s.own_serial);
  v["contacts"] = ContactList(s.contacts);
  // The counters are written at 0 too, so a reader of the status can rely on finding them.
  v["sessions"] = s.sessions;
  v["bad_frames"] = s.bad_frames;
  return v;
}

Result<Settings> ParseSettings(std::string_view text) {
  BRM_ASSIGN_OR_RETURN(json::Value doc, json::Parse(text));
  Settings s;
  // A document that is just null gives default settings; other non-objects, such as [], fail on
  // the next line.
  if (doc.is_null()) return s;
  if (!doc.is_object()) return json::TypeError(doc, "", "Settings");
  BRM_RETURN_IF_ERROR(ReadText(doc, "device", "device", &s.device));
  BRM_RETURN_IF_ERROR(ReadText(doc, "own_serial", "own_serial", &s.own_serial));
  const json::Value* list = json::Find(doc, "contacts");
  // The device and own serial read above are kept when there is no contact list.
  if (list == nullptr || list->is_null()) return s;
  if (!list->is_array()) {
    return json::TypeError(*list, "contacts", "list of Contact");
  }
  for (const json::Value& item : *list) {
    Contact c;
    // A null item still adds a contact, with both texts empty: [{"name": "a"}, null] gives two
    // entries.
    if (!item.is_null()) {
      if (!item.is_object()) {
        return json::TypeError(item, "contacts", "Contact");
      }
      // The third argument is the path named in a type error, so it includes the enclosing list.
      BRM_RETURN_IF_ERROR(ReadText(item, "name", "contacts.name", &c.name));
      BRM_RETURN_IF_ERROR(
          ReadText(item, "serial", "contacts.serial", &c.serial));
    }
    s.contacts.push_back(std::move(c));
  }
  return s;
}

}  // namespace brm::rockblock
