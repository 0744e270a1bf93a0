// What qrx takes from its environment, read once when the program starts
// and handed to whatever needs a part of it.
#ifndef QX_QRX_SETTINGS_H_
#define QX_QRX_SETTINGS_H_

#include <string>

namespace qrx {

// Each field holds its variable's value, or the empty text when the
// variable is not set.
struct Settings {
  std::string api_token;  // QUARRIX_API_TOKEN: used when no token flag is given
  std::string base_url;   // QUARRIX_BASE_URL: the API's base URL in place of the default
  // The certificate authorities that HTTPS connections trust: those of the
  // file ca_bundle names, alone, when it is set; else those of the file
  // cert_file and the folder cert_dir name; the system's where none is set.
  std::string ca_bundle;  // CURL_CA_BUNDLE
  std::string cert_file;  // SSL_CERT_FILE
  std::string cert_dir;   // SSL_CERT_DIR
  std::string term;       // TERM: "dumb" keeps the progress line off
};

// The settings of the process's environment.
Settings ReadSettings();

}  // namespace qrx

#endif  // QX_QRX_SETTINGS_H_
