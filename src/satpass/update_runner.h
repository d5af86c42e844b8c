// At most one orbit-data update at a time in the whole process.
//
// StartUpdateIfDue is the background start of the automatic update that the
// satellite pages trigger: when the store says an update is due and none is
// running, it starts Store::Update on a thread of its own, with a context
// that no request and no shutdown cancels (the update bounds its network
// time to 30 s itself) and a client made on that thread. The outcome is
// only recorded in satellites.json. Thread-safe.
#ifndef BRM_SATPASS_UPDATE_RUNNER_H_
#define BRM_SATPASS_UPDATE_RUNNER_H_

#include <functional>
#include <memory>

#include "base/error.h"
#include "satpass/orbit_client.h"
#include "satpass/store.h"

namespace brm::satpass {

using OrbitClientMaker = std::function<std::unique_ptr<OrbitClient>()>;

// Starts store.Update in the background when store.UpdateDue() and no update
// started here is running; returns whether it started one. on_done, when
// given, runs on the update's thread with the update's result after the
// running flag has been released. A maker that gives no client makes the
// update fail as unreachable.
bool StartUpdateIfDue(Store store, OrbitClientMaker make_client,
                      std::function<void(const Result<void>&)> on_done = {});

// Whether an update started by StartUpdateIfDue is running.
bool UpdateRunning();

}  // namespace brm::satpass

#endif  // BRM_SATPASS_UPDATE_RUNNER_H_
