/*
 * Hands the host to the base rule, with no additions.
 */
#include "ollama/loopback.h"

#include "base/loopback.h"

namespace brm::ollama {

bool IsLoopbackHost(std::string_view host) { return brm::IsLoopbackHost(host); }

}  // namespace brm::ollama
