// MapWrapper and Metadata: the typed key/value container of the system (read metadata, client
// parameters, connection options, configuration details, data-view attributes).
//
// An ordered map from text keys to one value each, of exactly one of the twelve kinds of
// metadata_kinds.h. A value is found only as the type it was stored with: nothing converts
// between integer widths, signedness, or float and double.
//
// Layout: one owning pointer to the heap-allocated map, and nothing else. The Python binding
// compiles its own copy of this code and containers cross between the two by reference, so the
// layout must not change. Every value is its own heap object, so pointers from extract survive
// moves and swaps of the container.
//
// Not synchronised: a container belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>

#include <boost/any.hpp>

#include "data_wrappers/metadata_keys.h"
#include "data_wrappers/metadata_kinds.h"

namespace vorn::data_wrappers {

class MapWrapper {
public:
    // One entry as listed by get_keys.
    struct Key {
        std::string name;
        const std::type_info& type;
    };

    MapWrapper();
    MapWrapper(const MapWrapper& other);  // deep copy
    // Takes other's map; other gets a new empty map and stays usable.
    MapWrapper(MapWrapper&& other);
    // Builds the complete copy before the old map is freed.
    MapWrapper& operator=(const MapWrapper& other);
    MapWrapper& operator=(MapWrapper&& other);
    ~MapWrapper();

    void clear();
    bool empty() const;
    std::size_t size() const;
    // Exchanges the two maps without allocating.
    void swap(MapWrapper& other) noexcept;

    bool exists(const std::string& key) const;
    // Type of the key's value; typeid(void) when the key is absent.
    const std::type_info& check_type(const std::string& key) const;

    // Absent key: false, out untouched. Value of another type: false, out null. Otherwise true
    // with out at the stored value, which the caller may modify (valid until the key is
    // overwritten or removed, or the container is cleared, destroyed or assigned to).
    template <typename T>
    bool extract(const std::string& key, T*& out) const;

    // Moves a value in, replacing any previous value of the key whatever its kind.
    template <typename T>
    void emplace(const std::string& key, T&& value);

    // Copies a value in, replacing any previous value of the key whatever its kind.
    // (Only the twelve kinds match the template; a text literal goes to the string overload.)
    template <typename T, typename = std::enable_if_t<is_metadata_kind_v<T>>>
    void insert(const std::string& key, const T& value) {
        store(key, boost::any(value));
    }
    void insert(const std::string& key, const std::string& value);

    // Erases the entry; throws std::out_of_range "Key '<key>' not found." when absent.
    void remove(const std::string& key);

    // Same keys with values of the same types and equal values (float and double within 1e-6).
    bool operator==(const MapWrapper& other) const;

    // Text of one value: strings unchanged, bool "1"/"0", integers in decimal, float and double
    // as "%f" in the classic locale. Throws std::out_of_range for an absent key and
    // std::runtime_error for a value of none of the twelve kinds.
    std::string get_as_string(const std::string& key) const;

    // "{ (a=1), (b=x) }"; "{}" when empty.
    std::ostream& write_to_stream(std::ostream& os) const;

    // One item per entry, in ascending key order.
    std::list<Key> get_keys() const;

    // Reports (key -> the value's own type) every entry whose key is not in schema or whose value
    // type differs from the schema's, and with remove erases them. Keys the map lacks are not
    // reported; an empty schema reports every entry.
    std::map<std::string, std::type_index> validate(const std::map<std::string, std::type_index>& schema,
                                                    bool remove);

    // Copies every entry of other in, replacing values of the same keys.
    void merge(const MapWrapper& other);

private:
    using Map = std::map<std::string, boost::any>;

    void store(const std::string& key, boost::any&& value);

    std::unique_ptr<Map> m_map;
};

// The layout is shared with the Python binding's own copy: one owning pointer and nothing else.
// (Standard-layout-ness of std::unique_ptr differs between compilers, so only the size is pinned.)
static_assert(sizeof(MapWrapper) == sizeof(void*), "MapWrapper is one owning pointer");

template <typename T>
bool MapWrapper::extract(const std::string& key, T*& out) const {
    static_assert(is_metadata_kind_v<T>, "not one of the twelve metadata kinds");
    const auto it = m_map->find(key);
    if (it == m_map->end()) {
        return false;
    }
    out = boost::any_cast<T>(&it->second);
    return out != nullptr;
}

template <typename T>
void MapWrapper::emplace(const std::string& key, T&& value) {
    using Value = std::remove_cv_t<std::remove_reference_t<T>>;
    static_assert(!std::is_lvalue_reference_v<T>, "emplace moves its value in: pass an rvalue, or use insert");
    static_assert(is_metadata_kind_v<Value>, "not one of the twelve metadata kinds");
    store(key, boost::any(Value(std::move(value))));
}

// The map used for read metadata, client parameters, connection options, configuration details
// and data-view attributes: a MapWrapper with typed keys. Adds no data (same layout).
class Metadata : public MapWrapper {
public:
    Metadata() = default;
    Metadata(const Metadata&) = default;
    Metadata(Metadata&&) = default;
    Metadata& operator=(const Metadata&) = default;
    Metadata& operator=(Metadata&&) = default;
    ~Metadata() = default;

    // Takes other's map (other gets a new empty one); a non-empty schema then silently drops
    // every entry that does not match it.
    Metadata(MapWrapper&& other, const std::map<std::string, std::type_index>& schema);

    std::ostream& write_to_stream(std::ostream& os) const;

    // The stored value of K's entry, modifiable through the reference (valid as an extract
    // pointer is). Throws std::out_of_range "Key '<name>' not found." when the entry is absent
    // or holds another type.
    template <typename K>
    typename K::value_type& get() const {
        typename K::value_type* value = nullptr;
        if (!extract(K::name, value)) {
            throw std::out_of_range(std::string("Key '") + K::name + "' not found.");
        }
        return *value;
    }

    // Creates or overwrites K's entry with the value, moved in.
    template <typename K>
    void set(typename K::value_type&& value) {
        emplace<typename K::value_type>(K::name, std::move(value));
    }
};

static_assert(sizeof(Metadata) == sizeof(MapWrapper), "Metadata adds no data");

}  // namespace vorn::data_wrappers
