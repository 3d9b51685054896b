#pragma once
// The editor's start-up steps from main.cpp (static mounts, page template, the three routes), for
// tests that run the whole program in-process.

#include <string>

#include "web/server.h"

namespace editor {
void build(web::Server& server);
}
