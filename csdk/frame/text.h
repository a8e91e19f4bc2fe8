// Compile-time texts, so that names can be template arguments of the wrapper rows.
#pragma once

#include <cstddef>

namespace csdk {

template <std::size_t N>
struct Text {
    char chars[N]{};
    constexpr Text() = default;
    constexpr Text(const char (&text)[N]) {
        for (std::size_t i = 0; i < N; ++i) chars[i] = text[i];
    }
};

// "c_sdk.<name>": how tracebacks name the module's functions.
template <std::size_t N>
constexpr Text<N + 6> qualified(const Text<N>& name) {
    Text<N + 6> result;
    const char prefix[] = "c_sdk.";
    for (std::size_t i = 0; i < 6; ++i) result.chars[i] = prefix[i];
    for (std::size_t i = 0; i < N; ++i) result.chars[i + 6] = name.chars[i];
    return result;
}

constexpr bool same_text(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

template <Text... List>
struct Names {
    static constexpr std::size_t size = sizeof...(List);
    static constexpr const char* names[size ? size : 1] = {List.chars...};

    static constexpr std::size_t position_of(const char* name) {
        // One exit after the loop: GCC 10 rejects a return inside the loop followed by a throw.
        std::size_t i = 0;
        while (i < size && !same_text(names[i], name)) ++i;
        if (i == size) throw "a parameter named in one order is missing from the other";
        return i;
    }
};

}  // namespace csdk
