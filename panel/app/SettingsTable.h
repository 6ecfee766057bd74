// Every row of zelk.conf's table: each part that is configured brings its own.
#pragma once

#include "Settings.h"
#include "Tls.h"

#include <vector>

const std::vector<settings::Key>& SettingsTable();

// [network] connect-timeout, in ms: how long a serial device server may take to answer.
int ConnectLimitMs(const settings::Values& values);
// [line] dead-man: how long the line waits for a hold to be renewed (ms).
int DeadManMs(const settings::Values& values);

// [tls] ca, cert, key: the files of TLS links (empty: none).
zelk::serial::TlsFiles TlsFilesFrom(const settings::Values& values);
