// A document made as it is read, of any size and in no memory of its
// size: a beginning, then a filler over and over, then the end. For reads
// of documents far larger than a test should write (a bound crossed
// hundreds of MB before the end, a track of a million points).
#pragma once

#include "XML_IStream.h"

#include <xercesc/framework/Wrapper4InputSource.hpp>
#include <xercesc/sax/InputSource.hpp>
#include <xercesc/util/BinInputStream.hpp>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace tst {

// A document's bytes made as they are read: a beginning, then the filler
// over and over up to about the size, then the end. Counts the bytes read.
class MadeBytes_t : public xercesc::BinInputStream {
 public:
  MadeBytes_t(const std::string& head, const std::string& filler, const std::string& tail, std::size_t size,
              std::atomic<std::size_t>& read)
      : m_head(head), m_filler(filler), m_tail(tail), m_size(size), m_read(read) {}
  XMLFilePos curPos() const override { return m_at; }
  const XMLCh* getContentType() const override { return nullptr; }
  XMLSize_t readBytes(XMLByte* const toFill, const XMLSize_t maxToRead) override {
    std::size_t n = 0;
    const std::size_t fromTail = m_size - m_tail.size();
    while (n < maxToRead && m_at < m_size) {
      // The rest of the head, of one filler, or of the tail.
      std::string_view part;
      if (m_at < m_head.size()) {
        part = std::string_view(m_head).substr(m_at);
      } else if (m_at >= fromTail) {
        part = std::string_view(m_tail).substr(m_at - fromTail);
      } else {
        part = std::string_view(m_filler).substr((m_at - m_head.size()) % m_filler.size());
      }
      const std::size_t count = std::min(part.size(), maxToRead - n);
      std::memcpy(toFill + n, part.data(), count);
      n += count;
      m_at += count;
    }
    m_read += n;
    return n;
  }

 private:
  const std::string& m_head;
  const std::string& m_filler;
  const std::string& m_tail;
  std::size_t m_size;
  std::atomic<std::size_t>& m_read;
  std::size_t m_at = 0;
};

// The document "Made Stream": its bytes up to about the size, the filler
// whole as often as fits; or the filler a given number of times.
class MadeStream_t : public xml::IStream_t {
 public:
  MadeStream_t(std::string head, std::string filler, std::string tail, std::size_t size,
               const xml::SchemaMap_t& schemas)
      : IStream_t(schemas), m_head(std::move(head)), m_filler(std::move(filler)), m_tail(std::move(tail)),
        m_input(new Source_t(*this), true) {
    const std::size_t ends = m_head.size() + m_tail.size();
    m_size = ends + (size > ends ? (size - ends) / m_filler.size() * m_filler.size() : 0);
  }
  static MadeStream_t Repeated(std::string head, std::string filler, std::string tail, std::size_t times,
                               const xml::SchemaMap_t& schemas) {
    const std::size_t size = head.size() + tail.size() + times * filler.size();
    return MadeStream_t(std::move(head), std::move(filler), std::move(tail), size, schemas);
  }
  const xercesc::DOMLSInput& GetInputSource() const override { return m_input; }
  std::size_t GetRead() const { return m_read; }

 private:
  class Source_t : public xercesc::InputSource {
   public:
    explicit Source_t(const MadeStream_t& owner) : m_owner(owner) { setSystemId(u"Made Stream"); }
    xercesc::BinInputStream* makeStream() const override {
      return new MadeBytes_t(m_owner.m_head, m_owner.m_filler, m_owner.m_tail, m_owner.m_size, m_owner.m_read);
    }

   private:
    const MadeStream_t& m_owner;
  };

  std::string m_head;
  std::string m_filler;
  std::string m_tail;
  std::size_t m_size = 0;
  mutable std::atomic<std::size_t> m_read{0};
  xercesc::Wrapper4InputSource m_input;
};

}  // namespace tst
