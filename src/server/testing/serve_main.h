// The start-up shared by the web servers of the browser tests: each is
//
//   NAME --data DIR --listen 127.0.0.1:PORT [--network N]
//
// and runs the real Server over the data folder (with the field guide in
// place) until an interrupt. With --network, the server answers as inside
// a phone host that reports such a network (metered or offline).
#ifndef BRM_SERVER_TESTING_SERVE_MAIN_H_
#define BRM_SERVER_TESTING_SERVE_MAIN_H_

#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "catalog/catalog.h"
#include "config/config.h"
#include "server/server.h"

namespace brm::server::testing {

// Runs serve with the configuration of the flags (data folder and listen
// address; serve may set more) once the data folder holds zim/, index/ and
// the field guide, and ctx ends on an interrupt. The --network values
// allowed are networks; bad flags print the usage and return 2, a failure
// prints "<name>: <error>" and returns 1.
using ServeFunc = std::function<Result<void>(
    const Context& ctx, config::Config& cfg, const std::string& network)>;
int ServeMain(int argc, char** argv, const std::string& name,
              const std::vector<std::string>& networks, ServeFunc serve);

// Opens cfg's library and runs the real Server over it, with catalog, the
// host network named by network ("" for none) and download as its download
// routine, until ctx ends; the library is closed after.
Result<void> RunServer(const Context& ctx, const config::Config& cfg,
                       const std::string& network, catalog::Catalog catalog,
                       Server::DownloadRoutine download);

}  // namespace brm::server::testing

#endif  // BRM_SERVER_TESTING_SERVE_MAIN_H_
