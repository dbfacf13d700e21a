// A directory of a disk image: its entries by name, their records on the
// medium, and the sub-directories read with it.
#pragma once

#include "GLO_NonCopyable.h"
#include "GLO_RefCounter.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace dsk {

class Directory_t;
class Disk_t;
class File_t;
class FileBuffer_t;
class PrivPartition_t;

class DirectoryImpl_t : private glo::NonCopyable_t {
 public:
  // Entries in plain code-unit order; the root's own entry ("") first.
  using Entries_t = std::map<std::wstring, FileBuffer_t*>;
  class SubDirList_t : public std::map<std::wstring, std::unique_ptr<Directory_t>> {
   public:
    virtual ~SubDirList_t();
  };

  DirectoryImpl_t(FileBuffer_t& buffer, Directory_t& owner);
  ~DirectoryImpl_t();

  FileBuffer_t* Lookup(const std::wstring& name) const;
  FileBuffer_t& CreateEntry(const std::wstring& name, bool directory);
  void Flush();

  const Entries_t& GetEntries() const { return m_entries; }
  const SubDirList_t& GetSubDirectories() const { return m_subDirectories; }
  FileBuffer_t& GetBuffer() const { return m_buffer; }
  Directory_t& GetOwner() const { return m_owner; }

 private:
  void Read();
  std::uint32_t BodyStart() const;

  FileBuffer_t& m_buffer;
  Directory_t& m_owner;
  Entries_t m_entries;
  std::vector<std::unique_ptr<FileBuffer_t>> m_owned;
  SubDirList_t m_subDirectories;
};

// Iterates the entries in name order; dereferencing attaches the iterator's
// file to the entry without opening it.
class DirectoryIterator_t {
 public:
  DirectoryIterator_t(DirectoryImpl_t::Entries_t::const_iterator at, Disk_t* disk);
  ~DirectoryIterator_t();
  DirectoryIterator_t(const DirectoryIterator_t& other);
  DirectoryIterator_t& operator=(const DirectoryIterator_t& other);

  File_t& operator*();
  DirectoryIterator_t& operator++();
  bool operator==(const DirectoryIterator_t& other) const { return m_at == other.m_at; }
  bool operator!=(const DirectoryIterator_t& other) const { return m_at != other.m_at; }

 private:
  DirectoryImpl_t::Entries_t::const_iterator m_at;
  Disk_t* m_disk;
  glo::SmartPtr_t<File_t> m_file;
};

class Directory_t : private glo::NonCopyable_t {
 public:
  // Reads the directory from its buffer: fil::BadFile_t unless the buffer is
  // a directory whose size is a multiple of 512; dsk::BadStream_t for
  // records that break the format.
  explicit Directory_t(FileBuffer_t& buffer);
  ~Directory_t();

  // Names are normalized first (fil::BadFileName_t beyond 8.3).
  FileBuffer_t* Lookup(const std::wstring& name) const;
  bool IsFile(const std::wstring& name) const;
  // The existing entry, or a new empty one; the directory is written.
  FileBuffer_t& CreateEntry(const std::wstring& name, bool directory);
  void Flush();
  DirectoryIterator_t Begin() const;
  DirectoryIterator_t End() const;

  DirectoryImpl_t& GetImpl() const { return *m_impl; }

 private:
  std::unique_ptr<DirectoryImpl_t> m_impl;
};

}  // namespace dsk
