#include "server/topics.h"

#include <algorithm>
#include <array>
#include <utility>

namespace brm::server {

namespace {

struct Group {
  std::string_view name;
  std::vector<std::string_view> paths;
};

// The groups of the home page in order, each with the guide paths placed
// in it by name; every other guide belongs to the last group.
const std::vector<Group>& Groups() {
  static const auto* groups = new std::vector<Group>{
      {"First hours", {"priorities"}},
      {"Water and food", {"water", "food-growing"}},
      {"Shelter and fire", {"shelter", "fire"}},
      {"Medical", {"first-aid"}},
      {"Finding your way", {"navigation", "signalling"}},
      {"Radio", {"radio", "baofeng", "comms-plan"}},
      {"Gear and vehicles", {"go-bag", "vehicle"}},
      {"Skills", {"knots"}},
  };
  return *groups;
}

// Line drawings in a 24 by 24 box, drawn by stroke in the current colour.
constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kIcons =
    {{
        // A list with tick marks.
        {"priorities",
         "<path d=\"m4 7 2 2 3.5-3.5\"/><path d=\"m4 15 2 2 3.5-3.5\"/>"
         "<path d=\"M13 8h7M13 16h7\"/>"},
        // A drop.
        {"water",
         "<path d=\"M12 3.5c3.6 4.6 6 7.9 6 10.6a6 6 0 0 1-12 0c0-2.7 "
         "2.4-6 6-10.6z\"/>"},
        // A sprout with two leaves.
        {"food-growing",
         "<path d=\"M12 21v-9\"/><path d=\"M12 12c0-4 3-6.5 7-6.5 0 4-3 "
         "6.5-7 6.5z\"/><path d=\"M12 14.5c0-3.5-2.5-5.5-6-5.5 0 3.5 2.5 "
         "5.5 6 5.5z\"/>"},
        // A flame.
        {"fire",
         "<path d=\"M12 3c1 3.5 5 5.6 5 10a5 5 0 0 1-10 0c0-2.5 1.5-4 "
         "2.5-5 .3 1.7 1 2.7 2 3 0-3 .5-5.4.5-8z\"/>"},
        // A tent.
        {"shelter",
         "<path d=\"M2.5 20h19\"/><path d=\"M4 20 12 5l8 15\"/>"
         "<path d=\"m10 20 2-4.5 2 4.5\"/>"},
        // A rounded square with a cross.
        {"first-aid",
         "<rect x=\"3.5\" y=\"3.5\" width=\"17\" height=\"17\" rx=\"4\"/>"
         "<path d=\"M12 8v8M8 12h8\"/>"},
        // A compass.
        {"navigation",
         "<circle cx=\"12\" cy=\"12\" r=\"8.5\"/>"
         "<path d=\"m15.5 8.5-2.2 4.8-4.8 2.2 2.2-4.8z\"/>"},
        // A flag.
        {"signalling",
         "<path d=\"M5 21V4\"/><path d=\"M5 4.5h11l-2.5 4 2.5 "
         "4H5\"/>"},
        // A point with radiating arcs.
        {"radio",
         "<circle cx=\"12\" cy=\"12\" r=\"1.5\"/><path d=\"M8.5 8.5a5 5 0 0 0 "
         "0 7M15.5 8.5a5 5 0 0 1 0 7M5.5 5.5a9.2 9.2 0 0 0 0 13M18.5 5.5a9.2 "
         "9.2 0 0 1 0 13\"/>"},
        // A handheld radio.
        {"baofeng",
         "<rect x=\"7\" y=\"8\" width=\"10\" height=\"13\" rx=\"2\"/>"
         "<path d=\"M9.5 8V3\"/><path d=\"M9.5 12h5M9.5 15h5M9.5 18h5\"/>"},
        // A clipboard.
        {"comms-plan",
         "<rect x=\"5\" y=\"4.5\" width=\"14\" height=\"16.5\" rx=\"2\"/>"
         "<path d=\"M9 4.5V3h6v1.5\"/><path d=\"M8.5 10h7M8.5 13.5h7M8.5 "
         "17h4\"/>"},
        // A backpack.
        {"go-bag",
         "<path d=\"M6 10a6 6 0 0 1 12 0v10a1 1 0 0 1-1 1H7a1 1 0 0 "
         "1-1-1z\"/><path d=\"M9.5 4.5v-1h5v1\"/><path d=\"M9 21v-5h6v5\"/>"},
        // A car.
        {"vehicle",
         "<path d=\"M3.5 16v-3.5l2-5h13l2 5V16z\"/><path d=\"M3.5 "
         "12.5h17\"/><circle cx=\"7.5\" cy=\"17\" r=\"1.8\"/><circle "
         "cx=\"16.5\" cy=\"17\" r=\"1.8\"/>"},
        // A knotted rope.
        {"knots",
         "<path d=\"M3 17c3 0 4-2 5.5-4.5S12 7 14.5 7a3 3 0 0 1 0 6c-2.5 "
         "0-4-5.5-6.5-5.5a2.5 2.5 0 0 0 0 5c2 0 3.5 4.5 8 4.5H21\"/>"},
    }};

}  // namespace

Data GuideTopic::ToData() const {
  // Templates write a link as "/" + its path, so that no value can choose
  // where a link goes.
  const std::string path = url.starts_with("/") ? url.substr(1) : url;
  return Data{{"Title", title}, {"Summary", summary}, {"Path", path},
              {"Glyph", glyph}, {"Group", group},     {"Icon", icon}};
}

std::string_view GuideGroup(std::string_view path) {
  for (const Group& g : Groups()) {
    if (std::find(g.paths.begin(), g.paths.end(), path) != g.paths.end()) {
      return g.name;
    }
  }
  return Groups().back().name;
}

std::string_view TopicIcon(std::string_view path) {
  for (const auto& [p, icon] : kIcons) {
    if (p == path) return icon;
  }
  return "";
}

GuideTopic ChecklistTopic() {
  return GuideTopic{
      .title = "Prepper checklist",
      .summary =
          "What to keep ready, from FEMA's list. Tick off what you "
          "have.",
      .url = "/checklist",
      .glyph = "",
      .group = "Gear and vehicles",
      .icon = TrustedHTML{std::string(TopicIcon("priorities"))},
  };
}

std::vector<TopicGroup> GroupTopics(const std::vector<GuideTopic>& topics) {
  std::vector<TopicGroup> out;
  for (const Group& g : Groups()) {
    TopicGroup group{std::string(g.name), {}};
    for (const GuideTopic& t : topics) {
      if (t.group == g.name) group.topics.push_back(t);
    }
    if (!group.topics.empty()) out.push_back(std::move(group));
  }
  return out;
}

std::vector<Data> GroupsData(const std::vector<TopicGroup>& groups) {
  std::vector<Data> out;
  for (const TopicGroup& g : groups) {
    std::vector<Data> topics;
    for (const GuideTopic& t : g.topics) topics.push_back(t.ToData());
    out.push_back(Data{{"Name", g.name}, {"Topics", std::move(topics)}});
  }
  return out;
}

}  // namespace brm::server
