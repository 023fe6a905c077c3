// content_hash.cpp - inputs hashed by their content.
#include "files/content_hash.h"

#include <cstdio>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace touchsim {

std::string ContentHash(std::string_view bytes) {
    const XXH128_hash_t hash = XXH3_128bits(bytes.data(), bytes.size());
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, hash);  // big-endian, as xxh128sum prints it
    std::string text = "xxh128:";
    char digit[3];
    for (unsigned char byte : canonical.digest) {
        std::snprintf(digit, sizeof digit, "%02x", byte);
        text += digit;
    }
    return text;
}

}  // namespace touchsim
