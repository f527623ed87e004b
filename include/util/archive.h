// The binary archive every stored or sent record of the system uses: the
// 32-bit little-endian layout with 4-byte sizes, library version 16, flags 0
// (so each archive starts with its header). The same bytes on both builds.
#pragma once
#include <cstdint>
#include <list>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <set>
#include <typeindex>

namespace util {
namespace archive {

// Raised by the reader; its text names what was wrong.
class archive_error : public std::runtime_error {
public:
    explicit archive_error(const std::string& what) : std::runtime_error(what) {}
};

constexpr std::uint16_t library_version = 16;

class oarchive {
public:
    oarchive();
    const std::string& bytes() const { return out_; }

    void put(std::int32_t v) { put_raw(&v, 4); }
    void put(std::uint32_t v) { put_raw(&v, 4); }
    void put(std::int64_t v) { put_raw(&v, 8); }
    void put(std::uint64_t v) { put_raw(&v, 8); }
    void put(const std::string& s);
    // Before the first object of a class type: tracking flag 0, version 0.
    void preamble(std::type_index type);

private:
    void put_raw(const void* p, std::size_t n);
    std::string out_;
    std::set<std::type_index> seen_;
};

class iarchive {
public:
    // Reads and checks the header; throws archive_error.
    explicit iarchive(const std::string& bytes);
    void get(std::int32_t& v) { get_raw(&v, 4); }
    void get(std::uint32_t& v) { get_raw(&v, 4); }
    void get(std::int64_t& v) { get_raw(&v, 8); }
    void get(std::uint64_t& v) { get_raw(&v, 8); }
    void get(std::string& s);
    // The preamble of a class type's first object; its version is not checked.
    // A tracking flag other than 0 raises "unsupported class tracking".
    void preamble(std::type_index type);
    std::size_t remaining() const { return bytes_.size() - pos_; }

private:
    void get_raw(void* p, std::size_t n);
    const std::string bytes_;
    std::size_t pos_ = 0;
    std::set<std::type_index> seen_;
};

// ar & x for the field types of the system's records; class types provide
// `template <class Ar> void serialize(Ar&)`.
template <class T>
struct is_number : std::integral_constant<bool, std::is_same<T, std::int32_t>::value ||
                                                    std::is_same<T, std::uint32_t>::value ||
                                                    std::is_same<T, std::int64_t>::value ||
                                                    std::is_same<T, std::uint64_t>::value> {};

template <class T>
typename std::enable_if<is_number<T>::value || std::is_same<T, std::string>::value, oarchive&>::type
operator&(oarchive& ar, const T& v) { ar.put(v); return ar; }
template <class T>
typename std::enable_if<is_number<T>::value || std::is_same<T, std::string>::value, iarchive&>::type
operator&(iarchive& ar, T& v) { ar.get(v); return ar; }

template <class T>
typename std::enable_if<std::is_class<T>::value && !std::is_same<T, std::string>::value, oarchive&>::type
operator&(oarchive& ar, const T& obj) {
    ar.preamble(typeid(T));
    const_cast<T&>(obj).serialize(ar);
    return ar;
}
template <class T>
typename std::enable_if<std::is_class<T>::value && !std::is_same<T, std::string>::value, iarchive&>::type
operator&(iarchive& ar, T& obj) {
    ar.preamble(typeid(T));
    obj.serialize(ar);
    return ar;
}

// A list: its own preamble, the count, the element version 0, the elements.
template <class T>
oarchive& operator&(oarchive& ar, const std::list<T>& items) {
    ar.preamble(typeid(std::list<T>));
    ar.put(static_cast<std::uint32_t>(items.size()));
    ar.put(std::uint32_t(0));
    for (const T& item : items) ar & item;
    return ar;
}
template <class T>
iarchive& operator&(iarchive& ar, std::list<T>& items) {
    ar.preamble(typeid(std::list<T>));
    std::uint32_t count = 0, item_version = 0;
    ar.get(count);
    ar.get(item_version);
    items.clear();
    for (std::uint32_t i = 0; i < count; ++i) {
        // Every element takes bytes: a count beyond what is left is damage,
        // found before anything is allocated for it.
        if (ar.remaining() == 0) throw archive_error("input stream error");
        items.emplace_back();
        ar & items.back();
    }
    return ar;
}

// Whole archives of one object.
template <class T>
std::string save(const T& obj) {
    oarchive ar;
    ar & obj;
    return ar.bytes();
}
template <class T>
void load(const std::string& bytes, T& obj) {
    iarchive ar(bytes);
    ar & obj;
}

}  // namespace archive
}  // namespace util
