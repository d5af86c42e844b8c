#include "satpass/update_runner.h"

#include <utility>

#include "base/context.h"

namespace brm::satpass {

namespace {

class NoClient : public OrbitClient {
 public:
  Result<OrbitReply> Get(const Context&, const std::string&,
                         size_t) const override {
    return Error("satpass: no orbit-data client");
  }
};

}  // namespace

bool UpdateRunner::StartIfDue(
    Store store, OrbitClientMaker make_client,
    std::function<void(const Result<void>&)> on_done) {
  bool idle = false;
  if (!running_.compare_exchange_strong(idle, true)) return false;
  // Asked only while holding the flag: a record read before a running
  // update wrote its success would take the update for due once more.
  if (!store.UpdateDue()) {
    running_.store(false);
    return false;
  }
  auto started = tasks_.Go([this, store = std::move(store),
                            make_client = std::move(make_client),
                            on_done = std::move(on_done)] {
    Result<void> result = Ok();
    {
      std::unique_ptr<OrbitClient> client;
      if (make_client) client = make_client();
      if (!client) client = std::make_unique<NoClient>();
      result = store.Update(Context::Background(), *client);
    }
    running_.store(false);
    if (on_done) on_done(result);
  });
  if (!started.ok()) {
    // No task to be had now: a flag left set would block every later
    // update of the process.
    running_.store(false);
    return false;
  }
  return true;
}

}  // namespace brm::satpass
