#include "satpass/update_runner.h"

#include <atomic>
#include <system_error>
#include <thread>
#include <utility>

#include "base/context.h"

namespace brm::satpass {

namespace {

std::atomic<int> running{0};

class NoClient : public OrbitClient {
 public:
  Result<OrbitReply> Get(const Context&, const std::string&,
                         size_t) const override {
    return Error("satpass: no orbit-data client");
  }
};

}  // namespace

bool StartUpdateIfDue(Store store, OrbitClientMaker make_client,
                      std::function<void(const Result<void>&)> on_done) {
  int idle = 0;
  if (!running.compare_exchange_strong(idle, 1)) return false;
  // Asked only while holding the flag: a record read before a running
  // update wrote its success would take the update for due once more.
  if (!store.UpdateDue()) {
    running.store(0);
    return false;
  }
  try {
    std::thread([store = std::move(store), make_client = std::move(make_client),
                 on_done = std::move(on_done)] {
      Result<void> result = Ok();
      {
        std::unique_ptr<OrbitClient> client;
        if (make_client) client = make_client();
        if (!client) client = std::make_unique<NoClient>();
        result = store.Update(Context::Background(), *client);
      }
      running.store(0);
      if (on_done) on_done(result);
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had now: a flag left set would block every later
    // update of the process.
    running.store(0);
    return false;
  }
  return true;
}

bool UpdateRunning() { return running.load() != 0; }

}  // namespace brm::satpass
