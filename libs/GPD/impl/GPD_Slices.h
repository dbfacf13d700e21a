// One document text put together from the texts of slices of its records,
// so that a large document never exists as one tree.
#pragma once

#include <string>
#include <string_view>

#include "XML_OStream.h"

namespace gpx::impl {

// Every slice's root start tag must be the same: the first slice is written
// up to its end tag, each further one without its prolog and start tag, and
// Finish writes the end tag.
// A memory stream that keeps its buffer when emptied, so that serialising
// one slice after another allocates nothing new.
class SliceStream_t : public xml::OStream_t {
 public:
  SliceStream_t();
  xercesc::XMLFormatTarget& GetFormatTarget() const override;
  // The bytes written since the last Clear.
  std::string_view GetText() const;
  void Clear();
};

class SliceWriter_t {
 public:
  explicit SliceWriter_t(xml::OStream_t& stream) : m_stream(stream) {}
  SliceWriter_t(const SliceWriter_t&) = delete;
  SliceWriter_t& operator=(const SliceWriter_t&) = delete;

  // The text of a whole document holding the slice's records.
  void Add(std::string_view text);
  // A track written in pieces, each piece the text of a whole document
  // that holds the track with some of its points and nothing after it: the
  // first up to its last point, the further ones their points alone, the
  // last one from its points on.
  void AddOpening(std::string_view text);
  void AddPoints(std::string_view text);
  void AddClosing(std::string_view text);
  void Finish();

 private:
  std::size_t RecordsBegin(std::string_view text) const;
  // Keeps what follows the records for Finish.
  std::size_t RecordsEnd(std::string_view text);
  static std::size_t PointsBegin(std::string_view text);
  static std::size_t PointsEnd(std::string_view text);
  void Write(std::string_view text, std::size_t from, std::size_t to);

  xml::OStream_t& m_stream;
  bool m_first = true;
  std::string m_end;
};

}  // namespace gpx::impl
