// The catalogue's fixed policy values: the licences, origins and model
// families that a catalogue model may (not) have, the shapes of SHA-256
// digests and file names, and the map kinds. Internal to the catalogue; the
// public face of it is BlockedFamily() and Shelves() in catalog.h.
// Everything here is constant and thread-safe.
#ifndef BRM_CATALOG_POLICY_H_
#define BRM_CATALOG_POLICY_H_

#include <string_view>

namespace brm::catalog::internal {

bool AllowedLicence(std::string_view licence);
// True for an empty origin or one whose upper-case form is refused.
bool BlockedOrigin(std::string_view origin);
// Exactly 64 lower-case hexadecimal digits.
bool IsSHA256(std::string_view s);
bool IsPackFileName(std::string_view s);   // ^[A-Za-z0-9_.-]+\.zim$
bool IsPhoneFileName(std::string_view s);  // ^[A-Za-z0-9_.-]+\.gguf$
bool IsMapFileName(std::string_view s);    // ^[a-z0-9-]+\.pmtiles$
bool ValidShelf(std::string_view id);

inline constexpr std::string_view kTerrainLicence =
    "CC BY 4.0 and others; see attribution";
inline constexpr std::string_view kStreetLicence = "ODbL";
// The web application serves the map fonts and sprites under /maps/assets/.
inline constexpr std::string_view kReservedMapID = "assets";

}  // namespace brm::catalog::internal

#endif  // BRM_CATALOG_POLICY_H_
