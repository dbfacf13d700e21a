// Registry keys and typed values in the shape the system code expects of the
// platform, kept in SQLite stores: HKEY_CURRENT_USER in
// $XDG_CONFIG_HOME/Daviza/registry.db (default ~/.config), HKEY_LOCAL_MACHINE
// in /etc/Daviza/registry.db, read-only unless the process runs as root. The
// environment variable DAVIZA_REGISTRY_DIR moves both (<dir>/HKCU.db and
// <dir>/HKLM.db). Whatever the umask, the machine's store is made readable by
// every user (folders 0755, file 0644) and the user's private (0700, 0600).
//
// Key and value names compare without case (simple Unicode case folding) and
// keep the spelling they were created with. A value is its type and its raw
// bytes, returned exactly as stored. Each write is one transaction; writers in
// other processes wait for each other instead of failing.
//
// Every call returns a Windows error code (0 on success) and, on failure, also
// sets syserr's last error to it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace registry {

// An open key. Predefined root keys need no opening and closing them does
// nothing; every other key is released with CloseKey.
struct KeyObject_t;
using HKEY = KeyObject_t*;

extern const HKEY HKEY_CURRENT_USER;
extern const HKEY HKEY_LOCAL_MACHINE;

// Value types.
constexpr std::uint32_t REG_NONE = 0;
constexpr std::uint32_t REG_SZ = 1;
constexpr std::uint32_t REG_EXPAND_SZ = 2;
constexpr std::uint32_t REG_BINARY = 3;
constexpr std::uint32_t REG_DWORD = 4;
constexpr std::uint32_t REG_MULTI_SZ = 7;
constexpr std::uint32_t REG_QWORD = 11;

// Access rights wanted when a key is opened.
constexpr std::uint32_t KEY_QUERY_VALUE = 0x0001;
constexpr std::uint32_t KEY_SET_VALUE = 0x0002;
constexpr std::uint32_t KEY_CREATE_SUB_KEY = 0x0004;
constexpr std::uint32_t KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr std::uint32_t KEY_NOTIFY = 0x0010;
constexpr std::uint32_t KEY_READ = 0x20019;
constexpr std::uint32_t KEY_WRITE = 0x20006;
constexpr std::uint32_t KEY_ALL_ACCESS = 0xF003F;

// Result codes beyond the common ones of syserr (2 not found, 5 access
// denied, 6 invalid handle, 87 invalid parameter, ...).
constexpr std::uint32_t ERROR_MORE_DATA = 234;
constexpr std::uint32_t ERROR_NO_MORE_ITEMS = 259;
constexpr std::uint32_t ERROR_KEY_DELETED = 1018;

// Opens the key at subKey below parent, creating missing levels. A path
// holds names separated by "\"; an empty path opens parent itself again.
// created (optional) tells whether the last level was new.
std::uint32_t CreateKey(HKEY parent, std::wstring_view subKey, std::uint32_t access, HKEY* result,
                        bool* created = nullptr);
// Opens an existing key; 2 when a level is missing.
std::uint32_t OpenKey(HKEY parent, std::wstring_view subKey, std::uint32_t access, HKEY* result);
std::uint32_t CloseKey(HKEY key);

// Reads a value (the empty name is the key's default value). type, data and
// size may each be null: data null with size set asks for the size; a buffer
// smaller than the value gives ERROR_MORE_DATA with *size set to the size
// needed and nothing copied.
std::uint32_t QueryValue(HKEY key, std::wstring_view name, std::uint32_t* type, void* data, std::uint32_t* size);
std::uint32_t SetValue(HKEY key, std::wstring_view name, std::uint32_t type, const void* data, std::uint32_t size);
std::uint32_t DeleteValue(HKEY key, std::wstring_view name);
// Deletes a key without sub-keys, with its values; 5 when it has sub-keys.
std::uint32_t DeleteKey(HKEY parent, std::wstring_view subKey);

// Numbers of sub-keys and values; either pointer may be null.
std::uint32_t QueryInfoKey(HKEY key, std::uint32_t* subKeys, std::uint32_t* values);
// The index-th sub-key (in order of their folded names) or value (in order of
// creation); ERROR_NO_MORE_ITEMS past the end.
std::uint32_t EnumKey(HKEY key, std::uint32_t index, std::wstring& name);
std::uint32_t EnumValue(HKEY key, std::uint32_t index, std::wstring& name);

// What went wrong with a store in this thread's last failed call (its path
// and the reason), empty when the failure had nothing to do with a store.
std::wstring LastStoreErrorText();

// A store that is damaged (not a database, a broken file, tables of another
// layout, a folder in its place) is moved aside within its folder under a
// name with the time, and a new empty store takes its place; a store that is
// only locked is waited for instead. Each such repair gives one notice. The
// handler receives them: those from before it was set when it is set, later
// ones as they happen. It runs outside the registry's locks and may call the
// registry, but must not throw; a repair made while the handler runs is
// handed over after it.
using NoticeHandler_t = void (*)(const std::wstring& text);
void SetNoticeHandler(NoticeHandler_t handler);

// A writable store that this process cannot use (its folder cannot be made
// or is a file, the file cannot be written, another process holds it longer
// than the lock wait, it is a link that leads nowhere, round in a circle or
// out of its folder, it is damaged and cannot be set aside) is replaced for
// the rest of the process by one in memory: what the file holds when it can
// still be read; else what this process last read of it, so that keys
// already open stay open and values read before read the same; else (at the
// first call) nothing, so that every value falls back to its default.
// Nothing is created outside the store's folder. Each store so replaced is
// told once, with its path and what is wrong, to the handler, which is
// called as the notice handler is, by whichever call meets it.
using UnkeptStoreHandler_t = void (*)(const std::wstring& path, const std::wstring& reason);
void SetUnkeptStoreHandler(UnkeptStoreHandler_t handler);

// How long a call waits for a store, or its folder, that another process
// holds before it gives up on it, all its waits together: 2000 ms. A writable
// store held past it goes on in memory, as one that cannot serve (see above),
// and so does a read-only one that cannot even be read. Tests shorten it.
void SetLockWait(std::uint32_t milliseconds);

}  // namespace registry
