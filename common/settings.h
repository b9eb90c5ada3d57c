// Values that belong to the maker rather than to the program: the help page,
// the factory-reset confirmation code and where firmware is published.
// They live here so that a reader finds them in one place; tests point them
// elsewhere by assigning to them before use.
#pragma once

#include <cstddef>
#include <string>

namespace settings {

// How many automatic backups of the box's configuration are kept (the
// newest ones; older ones are removed when a new one is written).
inline std::size_t backups_kept = 50;

// The maker's help web page, opened in the default browser.
inline std::string help_url = "https://support.selvarin-audio.example/orvolo-dsp/help";

// The one byte that the box's firmware requires before it resets itself.
inline int factory_reset_code = 0xA5;

// Firmware publication: bucket name = project name + "." + current domain.
inline std::string firmware_project = "orvolo-dsp";
inline std::string bucket_domain_current = "firebasestorage.app";
inline std::string bucket_domain_legacy = "appspot.com";
inline std::string firmware_bucket()
{
    return firmware_project + "." + bucket_domain_current;
}

// Endpoints, scheme and host (tests use http://127.0.0.1:<port>).
inline std::string firebase_rest_base = "https://firebasestorage.googleapis.com";
inline std::string gcs_public_base = "https://storage.googleapis.com";
inline std::string drive_base = "https://drive.google.com";
// Host names matched inside addresses and returned pages.
inline std::string drive_host = "drive.google.com";
inline std::string signin_host = "accounts.google.com";

}  // namespace settings
