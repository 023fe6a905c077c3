// content_hash.h - what identifies an input by its content: a 128-bit hash
// of its bytes (XXH3-128, as `xxh128sum` prints it), so a run's record says
// which scenario, .reg and stroke files made it, and a record made elsewhere
// can be matched with the same files.
#pragma once

#include <string>
#include <string_view>

namespace touchsim {

// "xxh128:" and the hash's 32 hexadecimal digits.
std::string ContentHash(std::string_view bytes);

// An input of a run: its path as the run took it, and its content's hash.
struct InputHash {
    std::string path;
    std::string hash;
};

}  // namespace touchsim
