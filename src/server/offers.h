// Starting one of a phone host's download offers: the endpoints POST
// /api/device-maps (and POST /api/device-models, with the host's other
// store) take an offer id and hand it to the store's Get.
//
// Thread safety: GetOffer is safe for concurrent requests; the store must
// be too (app.h).
#ifndef BRM_SERVER_OFFERS_H_
#define BRM_SERVER_OFFERS_H_

#include "httpserver/request.h"
#include "httpserver/response.h"
#include "server/app.h"

namespace brm::server {

// Answers 404 "404 page not found" without a store. The id is the query's
// "id" when the request announces no body (some phone web views drop POST
// bodies), else the member "id" of a JSON object body ("Content-Type"
// beginning "application/json", at most 4096 bytes; anything else answers
// 400 "bad request"). A failure of the store's Get answers 400 with its
// text; success 202 with no body.
void GetOffer(httpserver::ResponseWriter& w, const httpserver::Request& r,
              DeviceStore* store);

}  // namespace brm::server

#endif  // BRM_SERVER_OFFERS_H_
