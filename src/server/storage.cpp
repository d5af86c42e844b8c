// What the pages show of the library and the storage: the installed books,
// the space used and free, the starter set, and the sources other
// subsystems fill.
#include "base/files.h"
#include "base/path.h"
#include "server/maps.h"
#include "server/packs.h"
#include "server/server.h"
#include "server/system.h"
#include "usermodels/usermodels.h"

namespace brm::server {

// Field guide books come first and can't be deleted; all others follow, and each group keeps the
// library's order.
std::vector<BookRow> Server::InstalledBooks() const {
  std::vector<BookRow> guide;
  std::vector<BookRow> others;
  for (const auto& book : library()->Books()) {
    // The open library can still list a book whose file has since gone from the disk; such a book
    // gets no row.
    if (!Exists(book->file)) continue;
    BookRow row{
        .id = book->id,
        .title = book->title,
        .size = FileSize(book->file) + FileSize(book->index_file),
        .indexed = book->index != nullptr,
        .deletable = !IsFieldGuide(*book),
    };
    (row.deletable ? others : guide).push_back(std::move(row));
  }
  guide.insert(guide.end(), others.begin(), others.end());
  return guide;
}

// Adds up books with their indexes, maps, hub model files and ready store offers. If the model
// records can't be loaded, their part is left out and the rest still counts.
int64_t Server::UsedSpace() const {
  int64_t used = 0;
  for (const auto& book : library()->Books()) {
    used += FileSize(book->file) + FileSize(book->index_file);
  }
  for (const MapRow& m : InstalledMaps()) used += m.size;
  // A hub model's file stays in the model folder until the local model
  // server has imported it.
  if (auto records = usermodels::Load(cfg_.data); records.ok()) {
    const std::string dir =
        app_.model_dir.empty() ? usermodels::Dir(cfg_.data) : app_.model_dir;
    for (const usermodels::Record& r : *records) {
      used += FileSize(JoinPath({dir, r.file}));
    }
  }
  if (app_.store) {
    for (const DeviceOffer& o : app_.store->Offers()) {
      // An offer in any other state adds nothing, not even a partial size.
      if (o.state == "ready") used += o.size;
    }
  }
  return used;
}

// A host's own callback wins over asking the disk; without one the result can be -1, meaning
// unknown.
int64_t Server::FreeSpace() const {
  if (app_.free_space) return app_.free_space();
  return DiskFree(cfg_.data);
}

// Gives nothing when the catalog has no starter bundle. The size covers only packs the catalog
// knows, while the list keeps every id: packs of 100 and 200 bytes plus an unknown id give three
// packs and 300 bytes.
std::optional<Starter> Server::StarterData() const {
  std::optional<catalog::Bundle> b = cat_.Bundle("starter");
  if (!b) return std::nullopt;
  Starter s{.name = b->name, .packs = b->packs};
  for (const std::string& id : b->packs) {
    if (auto p = cat_.Pack(id)) s.size += p->size;
  }
  return s;
}

std::vector<PackState> Server::PackStates() const {
  if (!sources_.pack_states) return DownloadStates();
  return sources_.pack_states();
}

// A set source replaces the folder scan entirely, and UsedSpace then counts the source's maps too.
std::vector<MapRow> Server::InstalledMaps() const {
  if (!sources_.maps) return MapRows(cfg_.MapDir(), cat_);
  return sources_.maps();
}

// The assistant holds a plain pointer to lib, so the caller must keep that library alive while
// using it, even across a swap. Unreadable model records leave it with an empty list.
assist::Assistant Server::MakeAssistant(const library::Library& lib) const {
  auto records = usermodels::Load(cfg_.data);
  return assist::Assistant{
      .lib = &lib,
      .cat = &cat_,
      .ollama = &oc_,
      .user = records.ok() ? std::move(records).value()
                           : std::vector<usermodels::Record>{},
  };
}

}  // namespace brm::server
