// At most one orbit-data update at a time, run in the background.
//
// An UpdateRunner is the background start of the automatic update that the
// satellite pages trigger: when the store says an update is due and none of
// this runner's is running, StartIfDue runs Store::Update on a task of its
// own, with a context that no request and no shutdown cancels (the update
// bounds its network time to 30 s itself) and a client made on that task.
// The outcome is only recorded in satellites.json. The web application
// keeps one runner for the whole process, so updates never overlap.
//
// Ownership: the runner owns its task. Its destructor waits for a running
// update to finish (at most the update's 30 s of network time), so the
// update never outlives the runner or what its callbacks use.
//
// Thread safety: StartIfDue and Running may be called from any number of
// threads at once.
#ifndef BRM_SATPASS_UPDATE_RUNNER_H_
#define BRM_SATPASS_UPDATE_RUNNER_H_

#include <atomic>
#include <functional>
#include <memory>

#include "base/error.h"
#include "base/task_group.h"
#include "satpass/orbit_client.h"
#include "satpass/store.h"

namespace brm::satpass {

using OrbitClientMaker = std::function<std::unique_ptr<OrbitClient>()>;

class UpdateRunner {
 public:
  UpdateRunner() = default;
  UpdateRunner(const UpdateRunner&) = delete;
  UpdateRunner& operator=(const UpdateRunner&) = delete;
  ~UpdateRunner() = default;

  // Starts store.Update in the background when store.UpdateDue() and no
  // update of this runner is running; returns whether it started one.
  // on_done, when given, runs on the update's task with the update's result
  // after the running flag has been released. A maker that gives no client
  // makes the update fail as unreachable.
  bool StartIfDue(Store store, OrbitClientMaker make_client,
                  std::function<void(const Result<void>&)> on_done = {});

  // Whether an update started here is running.
  bool Running() const { return running_.load(); }

 private:
  std::atomic<bool> running_{false};
  // Last: its destructor joins the task while the flag still exists.
  TaskGroup tasks_;
};

}  // namespace brm::satpass

#endif  // BRM_SATPASS_UPDATE_RUNNER_H_
