// A digest of values fed one after the other: what tells two states apart cheaply (the parts of
// a run's state each have one, see checkpoint.h). Values of any width count as 64-bit words,
// texts and byte strings with their length, so that no two sequences run into each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace sim {

class Digest {
  public:
    Digest &bytes(const void *data, size_t size);
    template <class T>
    std::enable_if_t<std::is_integral_v<T> || std::is_enum_v<T>, Digest &> add(T v) {
        return word(static_cast<uint64_t>(v));
    }
    Digest &add(const std::string &s) { return bytes(s.data(), s.size()); }
    template <class T> Digest &add(const std::vector<T> &items) {
        word(items.size());
        for (const T &item : items)
            add(item);
        return *this;
    }
    uint64_t value() const { return value_; }

  private:
    Digest &word(uint64_t v);
    uint64_t value_ = 0;
};

} // namespace sim
