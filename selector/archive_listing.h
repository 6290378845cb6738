// SPDX-License-Identifier: MIT
// Member lists of zip (also "*.zip.mp3") and RAR archives.
#pragma once

#include "engine/io/archive_members.h"
