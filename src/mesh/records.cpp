/*
 * Turns the mesh records into JSON values and reads the stored form of a message back. The larger
 * forms are built from the smaller ones: StateJson nests SelfInfoJson and DeviceJson, and
 * StoredMessageJson extends MessageJson. Times in the forms go through TimeText, which gives them
 * the zone in force at the moment of the call.
 */
#include "mesh/records.h"

#include <time.h>

#include <chrono>
#include <cstdlib>

#include "base/format.h"

namespace brm::mesh {

namespace {

void PutIfNotEmpty(json::Value& obj, const char* key, const std::string& v) {
  if (!v.empty()) obj[key] = v;
}

json::Value TimeJson(const Time& t) { return json::Value(TimeText(t)); }

}  // namespace

std::string TimeText(const Time& t) {
  // Answered before any zone conversion, so that the local offset cannot shift the zero time.
  if (t.IsZero()) return t.RFC3339();
  time_t secs = static_cast<time_t>(t.Unix());
  struct tm local {};
  if (localtime_r(&secs, &local) == nullptr) return t.RFC3339();
  // The offset is seconds east of UTC at this very instant, so a summer and a winter time can get
  // different offsets in the same zone.
  long offset = local.tm_gmtoff;
  // The local wall time is the instant moved by the offset, written in the
  // UTC form without its "Z"; the offset follows in whole minutes.
  std::string text = t.Add(std::chrono::seconds(offset)).RFC3339();
  text.pop_back();
  if (offset == 0) return text + "Z";
  // The sign is taken before the absolute value drops it. An offset of 9000 gives 9000 / 3600 = 2
  // and 150 % 60 = 30, so "+02:30"; -18000 gives "-05:00".
  char sign = offset < 0 ? '-' : '+';
  offset = std::labs(offset);
  return text + Sprintf("%c%02d:%02d", sign, offset / 3600, offset / 60 % 60);
}

json::Value SelfInfoJson(const SelfInfo& s) {
  json::Value v = json::Value::object();
  v["name"] = s.name;
  v["key"] = s.key;
  return v;
}

json::Value DeviceJson(const Device& d) {
  json::Value v = json::Value::object();
  v["id"] = d.id;
  v["name"] = d.name;
  v["rssi"] = d.rssi;
  v["seen"] = TimeJson(d.seen);
  return v;
}

json::Value StateJson(const State& s) {
  json::Value v = json::Value::object();
  v["connected"] = s.connected;
  v["connecting"] = s.connecting;
  v["scanning"] = s.scanning;
  PutIfNotEmpty(v, "error", s.error);
  if (s.self) v["self"] = SelfInfoJson(*s.self);
  PutIfNotEmpty(v, "device", s.device);
  json::Value found = json::Value::array();
  for (const Device& d : s.found) found.push_back(DeviceJson(d));
  v["found"] = std::move(found);
  return v;
}

json::Value ConversationJson(const Conversation& c) {
  json::Value v = json::Value::object();
  v["id"] = c.id;
  v["name"] = c.name;
  v["channel"] = c.channel;
  PutIfNotEmpty(v, "last", c.last);
  v["time"] = TimeJson(c.time);
  v["unread"] = c.unread;
  v["hops"] = c.hops;
  return v;
}

json::Value MessageJson(const Message& m) {
  json::Value v = json::Value::object();
  v["id"] = m.id;
  v["conv"] = m.conv;
  v["out"] = m.out;
  PutIfNotEmpty(v, "from", m.from);
  v["text"] = m.text;
  v["time"] = TimeJson(m.time);
  PutIfNotEmpty(v, "status", m.status);
  if (m.snr != 0) v["snr"] = m.snr;
  return v;
}

json::Value StoredMessageJson(const Message& m) {
  json::Value v = MessageJson(m);
  if (m.ack != 0) v["ack"] = m.ack;
  return v;
}

Message StoredMessageFromJson(const json::Value& v) {
  Message m;
  m.id = json::GetString(v, "id").value_or("");
  m.conv = json::GetString(v, "conv").value_or("");
  m.out = json::GetBool(v, "out").value_or(false);
  m.from = json::GetString(v, "from").value_or("");
  m.text = json::GetString(v, "text").value_or("");
  m.time = json::GetTime(v, "time").value_or(Time());
  m.status = json::GetString(v, "status").value_or("");
  m.snr = json::GetDouble(v, "snr").value_or(0);
  std::optional<int64_t> ack = json::GetInt(v, "ack");
  // The code is read as 64 bits and checked before narrowing, so 4000000000 is kept, while -1 or
  // 4294967296 leaves 0 instead of wrapping into some other code.
  if (ack && *ack >= 0 && *ack <= UINT32_MAX) {
    m.ack = static_cast<uint32_t>(*ack);
  }
  return m;
}

}  // namespace brm::mesh
