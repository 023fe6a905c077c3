// page_assets.h - the bench's page (HTML, CSS, JavaScript modules), built
// into the program from tools/touchsim/serve/page (page_assets.cmake), so
// the server needs no files beside it.
#pragma once

#include <cstddef>
#include <string>

namespace touchsim::serve {

struct Asset {
    const char* name;  // "index.html", "bench.js"
    const char* type;  // its Content-Type
    const char* data;
    size_t size;
};

// Null for a name that is no asset of the page.
const Asset* FindAsset(const std::string& name);

}  // namespace touchsim::serve
