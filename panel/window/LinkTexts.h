// What the window says of a link that refused to open.
#pragma once

#include "Tls.h"

#include <QString>

// "COM<n> not connected: why (OpenSSL's words)" in the window's language.
QString TlsRefusedText(unsigned portNumber, zelk::serial::TlsRefusal why, const QString& detail, bool english);
