/*
 * Implements the typed key/value container declared in metadata.h: each value sits in a boost::any
 * inside a heap map that the container owns through one pointer. Reading a value as text,
 * comparing values and printing all go through visit_kind, which tries the twelve kinds of
 * MetadataKinds in turn and calls a small visitor with the exact type it finds. Every constructor
 * and assignment leaves a map allocated, so members dereference m_map without checking it.
 * Metadata adds a constructor that takes over a map and filters it through validate.
 */
#include "data_wrappers/metadata.h"

#include <cmath>
#include <tuple>

#include "data_wrappers/number_text.h"

namespace vorn::data_wrappers {
namespace {

constexpr const char* UNSUPPORTED_TYPE = "Unsupported type for conversion to string.";

std::string key_not_found(const std::string& key) { return "Key '" + key + "' not found."; }

// Calls visitor(value) with the value as its exact kind; false when it is of none of the twelve.
template <typename Visitor, typename... Kinds>
bool visit_kinds(const boost::any& value, Visitor& visitor, std::tuple<Kinds...>*) {
    // Types are compared by exact type_info, so a value stored as int matches only the int kind,
    // never long. The || fold stops at the first match, so the visitor runs at most once.
    const std::type_info& type = value.type();
    return ((type == typeid(Kinds) ? (visitor(boost::any_cast<const Kinds&>(value)), true) : false) || ...);
}

template <typename Visitor>
bool visit_kind(const boost::any& value, Visitor& visitor) {
    // The null tuple pointer carries only the kind list, so the parameter pack can be deduced.
    return visit_kinds(value, visitor, static_cast<MetadataKinds*>(nullptr));
}

struct TextOfValue {
    std::string text;
    // These non-template overloads win over the integer template on exact matches, so bool, float,
    // double and string never reach std::to_string.
    void operator()(const std::string& value) { text = value; }
    void operator()(bool value) { text = value ? "1" : "0"; }
    // The float is widened to double first; 0.1f still prints "0.100000" because rounding to six
    // decimals hides the widening error.
    void operator()(float value) { text = format_fixed(static_cast<double>(value)); }
    void operator()(double value) { text = format_fixed(value); }
    // Integer kinds; the unary plus prints an int8 as a number, never as a character.
    template <typename Integer>
    void operator()(const Integer& value) { text = std::to_string(+value); }
};

std::string text_of(const boost::any& value) {
    TextOfValue visitor;
    if (!visit_kind(value, visitor)) {
        throw std::runtime_error(UNSUPPORTED_TYPE);
    }
    return visitor.text;
}

// The tolerance is absolute: 1.0 and 1.0000005 compare equal. For 1e8f, whose neighbouring floats
// are 8 apart, only identical values are equal. NaN equals nothing, not even itself.
bool same_value(float a, float b) { return std::fabs(a - b) < 1e-6f; }
bool same_value(double a, double b) { return std::fabs(a - b) < 1e-6; }
template <typename T>
bool same_value(const T& a, const T& b) { return a == b; }

struct EqualsValue {
    // Held by reference, so the visitor must not outlive the value it compares against.
    const boost::any& other;
    bool equal = false;
    // values_equal has already checked that both types match, so this cast to T cannot fail.
    template <typename T>
    void operator()(const T& value) { equal = same_value(value, boost::any_cast<const T&>(other)); }
};

// Values of different types, or of none of the twelve kinds, are never equal.
bool values_equal(const boost::any& a, const boost::any& b) {
    // Values of different types are unequal, even int 1 and long 1.
    if (a.type() != b.type()) {
        return false;
    }
    EqualsValue visitor{b};
    return visit_kind(a, visitor) && visitor.equal;
}

}  // namespace

MapWrapper::MapWrapper() : m_map(std::make_unique<Map>()) {}

MapWrapper::MapWrapper(const MapWrapper& other) : m_map(std::make_unique<Map>(*other.m_map)) {}

MapWrapper::MapWrapper(MapWrapper&& other) : m_map(std::make_unique<Map>()) { m_map.swap(other.m_map); }

MapWrapper& MapWrapper::operator=(const MapWrapper& other) {
    if (this != &other) {
        auto copy = std::make_unique<Map>(*other.m_map);
        m_map = std::move(copy);
    }
    return *this;
}

MapWrapper& MapWrapper::operator=(MapWrapper&& other) {
    if (this != &other) {
        // The empty replacement is allocated before anything moves. If that allocation throws,
        // both objects keep their maps.
        auto fresh = std::make_unique<Map>();
        m_map = std::move(other.m_map);
        other.m_map = std::move(fresh);
    }
    return *this;
}

MapWrapper::~MapWrapper() = default;

void MapWrapper::clear() { m_map->clear(); }

bool MapWrapper::empty() const { return m_map->empty(); }

std::size_t MapWrapper::size() const { return m_map->size(); }

void MapWrapper::swap(MapWrapper& other) noexcept { m_map.swap(other.m_map); }

bool MapWrapper::exists(const std::string& key) const { return m_map->count(key) != 0; }

const std::type_info& MapWrapper::check_type(const std::string& key) const {
    const auto it = m_map->find(key);
    // No kind is void, so this result cannot be mistaken for a stored type.
    return it == m_map->end() ? typeid(void) : it->second.type();
}

void MapWrapper::insert(const std::string& key, const std::string& value) { store(key, boost::any(value)); }

void MapWrapper::store(const std::string& key, boost::any&& value) {
    // The new value object exists before the old one is destroyed.
    (*m_map)[key] = std::move(value);
}

void MapWrapper::remove(const std::string& key) {
    if (m_map->erase(key) == 0) {
        throw std::out_of_range(key_not_found(key));
    }
}

bool MapWrapper::operator==(const MapWrapper& other) const {
    // Equal sizes, plus every key of this map being found in other, mean the key sets are
    // identical because keys are unique. No reverse pass is needed.
    if (m_map->size() != other.m_map->size()) {
        return false;
    }
    for (const auto& [key, value] : *m_map) {
        const auto it = other.m_map->find(key);
        if (it == other.m_map->end() || !values_equal(value, it->second)) {
            return false;
        }
    }
    return true;
}

std::string MapWrapper::get_as_string(const std::string& key) const {
    const auto it = m_map->find(key);
    if (it == m_map->end()) {
        throw std::out_of_range(key_not_found(key));
    }
    return text_of(it->second);
}

std::ostream& MapWrapper::write_to_stream(std::ostream& os) const {
    os << "{";
    // remaining counts the entries not yet written. With two entries, the first gets "," (2
    // becomes 1) and the last gets " " (1 becomes 0), giving "{ (a=1), (b=x) }". An empty map
    // writes "{}".
    std::size_t remaining = m_map->size();
    for (const auto& [key, value] : *m_map) {
        // The text is built before anything for this entry is written. A throw therefore leaves
        // earlier entries in the stream, but no partial entry.
        const std::string text = text_of(value);
        os << " (" << key << "=" << text << ")" << (--remaining > 0 ? "," : " ");
    }
    os << "}";
    return os;
}

std::list<MapWrapper::Key> MapWrapper::get_keys() const {
    std::list<Key> keys;
    for (const auto& [key, value] : *m_map) {
        // type_info objects live for the whole program, so the reference stays valid after the
        // entry is changed or removed.
        keys.push_back(Key{key, value.type()});
    }
    return keys;
}

std::map<std::string, std::type_index> MapWrapper::validate(const std::map<std::string, std::type_index>& schema,
                                                            bool remove) {
    std::map<std::string, std::type_index> report;
    // Example: the map {a: int, b: string} with schema {a: long} reports a -> int and b -> string.
    for (const auto& [key, value] : *m_map) {
        const auto expected = schema.find(key);
        if (expected == schema.end() || expected->second != std::type_index(value.type())) {
            report.emplace(key, std::type_index(value.type()));
        }
    }
    // Erasing only after the scan keeps the loop above from stepping through entries it is
    // removing.
    if (remove) {
        for (const auto& entry : report) {
            m_map->erase(entry.first);
        }
    }
    return report;
}

void MapWrapper::merge(const MapWrapper& other) {
    for (const auto& [key, value] : *other.m_map) {
        (*m_map)[key] = value;
    }
}

Metadata::Metadata(MapWrapper&& other, const std::map<std::string, std::type_index>& schema)
    : MapWrapper(std::move(other)) {
    // An empty schema is skipped because validate would treat it as matching nothing and empty the
    // map. The report is discarded.
    if (!schema.empty()) {
        validate(schema, true);
    }
}

std::ostream& Metadata::write_to_stream(std::ostream& os) const { return MapWrapper::write_to_stream(os); }

}  // namespace vorn::data_wrappers
