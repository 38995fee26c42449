/*
 * Implements the key store in two layers. Registry tidies the path, remembers which key is open
 * and passes each operation to CurrentRegistry, which is the installed backend or a shared
 * MemoryRegistry. MemoryRegistry folds key and value names before every lookup, so its map holds
 * folded names only. Reads and writes through Registry need a successful OpenKey first.
 */
#include "platform/Registry.h"

#include <utility>

namespace vm {
namespace {

std::shared_ptr<RegistryBackend>& InstalledBackend() {
    static std::shared_ptr<RegistryBackend> backend;
    return backend;
}

RegistryBackend& DefaultBackend() {
    static MemoryRegistry memory;
    return memory;
}

} // namespace

std::string NormaliseKeyPath(const std::string& key) {
    std::string path;
    std::size_t start = 0;
    // The bound is inclusive so that a trailing '\' gets one last, empty round; after the final
    // component start is size + 1 and the loop ends. Empty pieces have end == start and add
    // nothing, so "\a\\b\" becomes "a\b" and "\" becomes empty.
    while (start <= key.size()) {
        std::size_t end = key.find('\\', start);
        if (end == std::string::npos) {
            end = key.size();
        }
        if (end > start) {
            if (!path.empty()) {
                path += '\\';
            }
            path.append(key, start, end - start);
        }
        start = end + 1;
    }
    return path;
}

std::string FoldName(const std::string& name) {
    std::string folded = name;
    for (char& c : folded) {
        // Only ASCII letters change, whatever the locale, so the bytes of UTF-8 characters stay
        // intact. The length stays the same too, which Registry::DeleteKey relies on when it
        // measures a folded path by the unfolded one.
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return folded;
}

namespace {

// Sets the value called name of a key's values, whatever type it had
// before; false when the key is missing (values null).
template <class Values, class T>
bool StoreValue(Values* values, const std::string& name, const T& value) {
    if (values == nullptr) {
        return false;
    }
    (*values)[FoldName(name)] = value;
    return true;
}

// The value called name of a key's values when it is a T; empty when the
// key (values null) or the value is missing, or the value is of the other
// type.
template <class T, class Values>
std::optional<T> ValueOfType(const Values* values, const std::string& name) {
    if (values == nullptr) {
        return std::nullopt;
    }
    const auto found = values->find(FoldName(name));
    // The type is checked before std::get, which would throw on a value of the other type.
    if (found == values->end() || !std::holds_alternative<T>(found->second)) {
        return std::nullopt;
    }
    return std::get<T>(found->second);
}

} // namespace

// ---- MemoryRegistry ----

MemoryRegistry::Values* MemoryRegistry::Find(RegRoot root, const std::string& key) {
    const auto found = keys_.find({root, FoldName(key)});
    // Elements of a std::map do not move, so the pointer stays good until this key is erased, even
    // when other keys are added.
    return found == keys_.end() ? nullptr : &found->second;
}

bool MemoryRegistry::KeyExists(RegRoot root, const std::string& key) {
    return Find(root, key) != nullptr;
}

bool MemoryRegistry::CreateKey(RegRoot root, const std::string& key) {
    const std::string folded = FoldName(key);
    // Every parent, then the key itself: "a\b\c" makes "a", "a\b", "a\b\c".
    for (std::size_t end = folded.find('\\'); end != std::string::npos;
         end = folded.find('\\', end + 1)) {
        // try_emplace leaves a key that is already there alone, so creating "a\b" again keeps the
        // values of both "a" and "a\b".
        keys_.try_emplace({root, folded.substr(0, end)});
    }
    keys_.try_emplace({root, folded});
    return true;
}

bool MemoryRegistry::DeleteKey(RegRoot root, const std::string& key) {
    const std::string folded = FoldName(key);
    const auto self = keys_.find({root, folded});
    // A missing key has no subkeys to look for: CreateKey makes every parent, and deletion takes
    // the whole subtree.
    if (self == keys_.end()) {
        return false;
    }
    keys_.erase(self);
    // The subkeys sort right after the key's own prefix "key\".
    const std::string prefix = folded + '\\';
    // A second search is needed because other keys can sort between the key and its subkeys. With
    // "a", "a b", "a\c" and "ab", deleting "a" starts here at "a\c" and stops at "ab"; "a b" and
    // "ab" stay.
    auto it = keys_.lower_bound({root, prefix});
    while (it != keys_.end() && it->first.first == root &&
           it->first.second.compare(0, prefix.size(), prefix) == 0) {
        // erase returns the next element; the old iterator is invalid afterwards.
        it = keys_.erase(it);
    }
    return true;
}

bool MemoryRegistry::WriteString(RegRoot root, const std::string& key, const std::string& name,
                                 const std::string& value) {
    // Find gives null for a missing key, which StoreValue turns into false, so a write never
    // creates a key. A value of the other type under the same name is replaced.
    return StoreValue(Find(root, key), name, value);
}

bool MemoryRegistry::WriteInteger(RegRoot root, const std::string& key, const std::string& name,
                                  std::int32_t value) {
    return StoreValue(Find(root, key), name, value);
}

std::optional<std::string> MemoryRegistry::ReadString(RegRoot root, const std::string& key,
                                                      const std::string& name) {
    return ValueOfType<std::string>(Find(root, key), name);
}

std::optional<std::int32_t> MemoryRegistry::ReadInteger(RegRoot root, const std::string& key,
                                                        const std::string& name) {
    return ValueOfType<std::int32_t>(Find(root, key), name);
}

// ---- The seam ----

std::shared_ptr<RegistryBackend> SetRegistryBackend(std::shared_ptr<RegistryBackend> backend) {
    return std::exchange(InstalledBackend(), std::move(backend));
}

RegistryBackend& CurrentRegistry() {
    const std::shared_ptr<RegistryBackend>& installed = InstalledBackend();
    // The reference is valid only while something owns the installed backend, so callers should
    // fetch it anew rather than keep it across a SetRegistryBackend.
    return installed ? *installed : DefaultBackend();
}

// ---- Registry ----

bool Registry::KeyExists(const std::string& key) const {
    const std::string path = NormaliseKeyPath(key);
    // An empty path means the root itself, which is refused here before any backend sees it.
    return !path.empty() && CurrentRegistry().KeyExists(root_, path);
}

bool Registry::CreateKey(const std::string& key) {
    const std::string path = NormaliseKeyPath(key);
    return !path.empty() && CurrentRegistry().CreateKey(root_, path);
}

bool Registry::OpenKey(const std::string& key, bool canCreate) {
    // Closing first means that every failure below leaves no key open, not the previous one.
    CloseKey();
    const std::string path = NormaliseKeyPath(key);
    if (path.empty()) {
        return false;
    }
    RegistryBackend& backend = CurrentRegistry();
    // CreateKey is tried only when the key is missing and canCreate is set.
    if (!backend.KeyExists(root_, path) && !(canCreate && backend.CreateKey(root_, path))) {
        return false;
    }
    // Only the path is kept, not a handle. If the key is later deleted through another Registry,
    // this one still counts as open, but MemoryRegistry then fails its reads and writes.
    open_ = path;
    return true;
}

bool Registry::DeleteKey(const std::string& key) {
    const std::string path = NormaliseKeyPath(key);
    if (path.empty()) {
        return false;
    }
    // The open key goes with its parent too.
    if (open_ && (FoldName(*open_) == FoldName(path) ||
                  FoldName(*open_).compare(0, path.size() + 1, FoldName(path) + '\\') == 0)) {
        // The comparison includes the '\', so deleting "a" closes an open "a\b" but not "ab". The
        // key stays closed even when the backend then returns false.
        CloseKey();
    }
    return CurrentRegistry().DeleteKey(root_, path);
}

void Registry::CloseKey() {
    open_.reset();
}

bool Registry::WriteString(const std::string& name, const std::string& value) {
    return open_ && CurrentRegistry().WriteString(root_, *open_, name, value);
}

bool Registry::WriteInteger(const std::string& name, std::int32_t value) {
    return open_ && CurrentRegistry().WriteInteger(root_, *open_, name, value);
}

std::optional<std::string> Registry::ReadString(const std::string& name) const {
    return open_ ? CurrentRegistry().ReadString(root_, *open_, name) : std::nullopt;
}

std::optional<std::int32_t> Registry::ReadInteger(const std::string& name) const {
    return open_ ? CurrentRegistry().ReadInteger(root_, *open_, name) : std::nullopt;
}

} // namespace vm
