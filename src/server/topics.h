// The field guide as tiles: one topic per built-in guide, grouped the way
// the home page shows them, each with a small line drawing where one
// exists, plus the checklist's tile.
//
// The tables are constant; the functions are pure and thread-safe.
#ifndef BRM_SERVER_TOPICS_H_
#define BRM_SERVER_TOPICS_H_

#include <string>
#include <string_view>
#include <vector>

#include "server/templates.h"

namespace brm::server {

// One tile.
struct GuideTopic {
  std::string title;
  std::string summary;
  std::string url;
  // A single capital letter, shown when there is no icon.
  std::string glyph;
  std::string group;
  // The inner markup of a 24 by 24 SVG drawing, or empty.
  TrustedHTML icon;

  // "Title", "Summary", "Path" (the URL without its first "/"), "Glyph",
  // "Group", "Icon".
  Data ToData() const;
};

struct TopicGroup {
  std::string name;
  std::vector<GuideTopic> topics;
};

// The group of a guide path: the first group of the table that lists it,
// else the last group, "Skills".
std::string_view GuideGroup(std::string_view path);

// The icon markup of a guide path, or "" for a path without one.
std::string_view TopicIcon(std::string_view path);

// The tile of the checklist page, which ends the group "Gear and
// vehicles".
GuideTopic ChecklistTopic();

// The topics grouped in the order of the group table, each group's topics
// in their given order; groups without a topic are left out.
std::vector<TopicGroup> GroupTopics(const std::vector<GuideTopic>& topics);

// The groups as page data: a list of {"Name", "Topics"}.
std::vector<Data> GroupsData(const std::vector<TopicGroup>& groups);

}  // namespace brm::server

#endif  // BRM_SERVER_TOPICS_H_
