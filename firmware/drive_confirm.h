// Google Drive answers a download of a large or unscanned file with an HTML
// warning page; these read that page.
#pragma once

#include <QString>

namespace fw {

// The confirmation token in the page, or an empty text.
QString find_confirm_token(const QString& page);

// The trimmed text of the first one-line <title> element, or "No Title".
QString page_title(const QString& page);

// Why an HTML page without a token cannot be downloaded, as shown to the user.
QString html_page_failure(const QString& page);

}  // namespace fw
