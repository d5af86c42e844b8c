// The pages and endpoints of the messaging hubs: the mesh radio (/messages,
// /api/mesh), APRS with the satellite passes (/aprs, /api/aprs), the
// RockBLOCK modem (/rockblock, /api/rockblock) and the message threads over
// every link (/threads, /api/messages).
//
// Each group exists only when the host options carry its hub; the route
// table registers it with the function below, in the order mesh, APRS,
// RockBLOCK, messages. Handlers hold no state of their own: every answer
// comes from the hub or the store, which do their own locking. The status
// polls of the pages answer from the hubs' memory and run on the quick
// lane; nothing there waits for a modem or a radio.
//
// The error answers are plain text with the error's own sentence and a
// status that tells the page what went wrong (AprsError and the mappings
// in each group's file).
//
// Thread safety: the functions register routes before the first request;
// the handlers they register may run on any number of threads at once.
#ifndef BRM_SERVER_MESSAGING_H_
#define BRM_SERVER_MESSAGING_H_

#include "base/error.h"
#include "httpserver/mux.h"
#include "httpserver/response.h"

namespace brm::server {

class Server;

// REQUIRES: the host option of the group's hub is set.
void MeshRoutes(httpserver::Mux& mux, Server& srv);
void AprsRoutes(httpserver::Mux& mux, Server& srv);
void RockblockRoutes(httpserver::Mux& mux, Server& srv);
void MessagesRoutes(httpserver::Mux& mux, Server& srv);

// Answers a messaging failure with its text, by what the whole chain of
// wrapped errors holds: 403 when sending is not permitted here or the
// transmit gate is closed; 400 for a sentence about what the user gave (an
// input error of the APRS hub or the satellite store, no own position, no
// stored orbit); 409 when no TNC is connected; 502 for any other failure.
void AprsError(httpserver::ResponseWriter& w, const Error& err);
// {"ok": true} on success, else AprsError.
void AprsReply(httpserver::ResponseWriter& w, const Result<void>& result);

// The answer {"ok": true}.
void WriteOK(httpserver::ResponseWriter& w);

}  // namespace brm::server

#endif  // BRM_SERVER_MESSAGING_H_
