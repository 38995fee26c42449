// A stand-in for the Windows registry: keys under two roots, each key
// holding named string and 32-bit integer values, the unnamed ("") one being
// the key's default value. The program keeps its one setting and its file
// manager command here.
//
// What holds the keys is a replaceable backend, as for message boxes: the
// default keeps them in memory for the run (tools and tests), the windows
// install one that maps the keys they use onto the desktop's own files.
//
// Key paths are counted from the root, components separated by '\'; a
// leading or trailing '\' is ignored ("\SOFTWARE\Vellmark" and
// "SOFTWARE\Vellmark" are the same key). As in the registry, key and value
// names compare without regard to ASCII case. Standard C++ only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace vm {

enum class RegRoot { ClassesRoot, LocalMachine };

// What holds the keys. Paths reach the backend normalised: no leading or
// trailing '\', never empty (a root itself is not a key one can write to).
class RegistryBackend {
public:
    virtual ~RegistryBackend() = default;

    virtual bool KeyExists(RegRoot root, const std::string& key) = 0;
    // Creates the key and any missing parent keys; true when it exists
    // afterwards.
    virtual bool CreateKey(RegRoot root, const std::string& key) = 0;
    // Deletes the key with every key and value under it; true when it
    // existed and is gone.
    virtual bool DeleteKey(RegRoot root, const std::string& key) = 0;

    // Values of an existing key; writing into a missing key fails.
    virtual bool WriteString(RegRoot root, const std::string& key, const std::string& name,
                             const std::string& value) = 0;
    virtual bool WriteInteger(RegRoot root, const std::string& key, const std::string& name,
                              std::int32_t value) = 0;
    // Empty when the key or the value is missing, or the value is of the
    // other type.
    virtual std::optional<std::string> ReadString(RegRoot root, const std::string& key,
                                                  const std::string& name) = 0;
    virtual std::optional<std::int32_t> ReadInteger(RegRoot root, const std::string& key,
                                                    const std::string& name) = 0;
};

// Keys in memory, gone when the process ends.
class MemoryRegistry : public RegistryBackend {
public:
    bool KeyExists(RegRoot root, const std::string& key) override;
    bool CreateKey(RegRoot root, const std::string& key) override;
    bool DeleteKey(RegRoot root, const std::string& key) override;
    bool WriteString(RegRoot root, const std::string& key, const std::string& name,
                     const std::string& value) override;
    bool WriteInteger(RegRoot root, const std::string& key, const std::string& name,
                      std::int32_t value) override;
    std::optional<std::string> ReadString(RegRoot root, const std::string& key,
                                          const std::string& name) override;
    std::optional<std::int32_t> ReadInteger(RegRoot root, const std::string& key,
                                            const std::string& name) override;

private:
    using Value = std::variant<std::string, std::int32_t>;
    using Values = std::map<std::string, Value>; // by folded name
    // By root and folded path; a parent is a prefix up to a '\'.
    std::map<std::pair<RegRoot, std::string>, Values> keys_;

    Values* Find(RegRoot root, const std::string& key);
};

// Installs a backend and returns the previous one. An empty pointer restores
// the default, a MemoryRegistry kept for the whole run.
std::shared_ptr<RegistryBackend> SetRegistryBackend(std::shared_ptr<RegistryBackend> backend);
// The backend in use.
RegistryBackend& CurrentRegistry();

// The key path without leading, trailing or doubled '\'.
std::string NormaliseKeyPath(const std::string& key);
// The text with A-Z made a-z, as names are compared.
std::string FoldName(const std::string& name);

// The registry as a program uses it: a root, one key opened at a time, the
// values of that key. Every operation reports whether it worked; nothing
// throws.
class Registry {
public:
    explicit Registry(RegRoot root) : root_(root) {}
    ~Registry() { CloseKey(); }
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    RegRoot RootKey() const { return root_; }

    bool KeyExists(const std::string& key) const;
    // Creates the key with its missing parents; does not open it.
    bool CreateKey(const std::string& key);
    // Opens the key, creating it (with its parents) first when canCreate.
    // False, and no key open, when it does not exist afterwards.
    bool OpenKey(const std::string& key, bool canCreate);
    // Deletes the key with everything under it. When it is the open key,
    // that is closed first.
    bool DeleteKey(const std::string& key);
    void CloseKey();
    bool IsOpen() const { return open_.has_value(); }

    // Values of the open key; all fail while no key is open.
    bool WriteString(const std::string& name, const std::string& value);
    bool WriteInteger(const std::string& name, std::int32_t value);
    std::optional<std::string> ReadString(const std::string& name) const;
    std::optional<std::int32_t> ReadInteger(const std::string& name) const;

private:
    RegRoot root_;
    std::optional<std::string> open_; // the normalised path of the open key
};

} // namespace vm
