// Tracks: recorded points kept in segments of at most 100, with running
// totals per segment and for the whole track, and the track's point filter.
#pragma once

#include "GDB_Types.h"
#include "GDB_Waypoint.h"
#include "GEO_Box.h"
#include "GLO_AutoPtr.h"
#include "GLO_Optional.h"
#include "GLO_Time.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <list>

namespace gdb {

class Trackpoint_t {
 public:
  Trackpoint_t() = default;
  explicit Trackpoint_t(const geo::Position_t& position, const glo::Optional_t<glo::Time_t>& time = {},
                        const glo::Optional_t<double>& depth = {}, const glo::Optional_t<double>& temperature = {})
      : m_position(position), m_time(time), m_depth(depth), m_temperature(temperature) {}

  const geo::Position_t& GetPosition() const { return m_position; }
  const glo::Optional_t<glo::Time_t>& GetTime() const { return m_time; }
  // Metres.
  const glo::Optional_t<double>& GetDepth() const { return m_depth; }
  // Degrees Celsius.
  const glo::Optional_t<double>& GetTemperature() const { return m_temperature; }

  bool operator==(const Trackpoint_t& other) const;

 private:
  geo::Position_t m_position;
  glo::Optional_t<glo::Time_t> m_time;
  glo::Optional_t<double> m_depth;
  glo::Optional_t<double> m_temperature;
};

// Running totals of a run of points.
class TrackSummary_t {
 public:
  TrackSummary_t() = default;
  // The step from a to the next point b (b may be a): one point, the arc
  // between them, their box, times and latitudes.
  TrackSummary_t(const Trackpoint_t& a, const Trackpoint_t& b);

  const geo::Box_t& GetBounds() const { return m_bounds; }
  // Metres along the great circles.
  double GetDistance() const { return m_distance; }
  std::uint32_t GetPointCount() const { return m_pointCount; }
  const glo::Optional_t<glo::TimeSpan_t>& GetDuration() const { return m_duration; }
  const glo::Optional_t<Trackpoint_t>& GetFirstPoint() const { return m_firstPoint; }
  const glo::Optional_t<Trackpoint_t>& GetLastPoint() const { return m_lastPoint; }
  // Twice the signed area the points enclose when closed, in square
  // position units; positive counter-clockwise.
  double GetAreaSum() const { return m_areaSum; }
  std::int32_t GetMinLatitude() const { return m_minLatitude; }
  std::int32_t GetMaxLatitude() const { return m_maxLatitude; }

  // Adds the other's totals.
  void Add(const TrackSummary_t& other);
  // Adds the totals of a run that follows this one.
  void Append(const TrackSummary_t& other);

 private:
  friend class Track_t;

  geo::Box_t m_bounds;
  double m_distance = 0.0;
  std::uint32_t m_pointCount = 0;
  glo::Optional_t<glo::TimeSpan_t> m_duration;
  glo::Optional_t<Trackpoint_t> m_firstPoint;
  glo::Optional_t<Trackpoint_t> m_lastPoint;
  double m_areaSum = 0.0;
  std::int32_t m_minLatitude = 0x40000000;
  std::int32_t m_maxLatitude = -0x40000000;
};

class TrackSegment_t {
 public:
  using Points_t = std::list<Trackpoint_t>;

  TrackSegment_t() = default;
  // A segment that starts with the point.
  explicit TrackSegment_t(const Trackpoint_t& first) { AddPoint(first); }

  const Points_t& GetPoints() const { return m_points; }
  const TrackSummary_t& GetSummary() const { return m_summary; }

  void AddPoint(const Trackpoint_t& point);

 private:
  Points_t m_points;
  TrackSummary_t m_summary;
};

class Track_t;

class TrackFilterIntf_t {
 public:
  virtual ~TrackFilterIntf_t() = default;
  // Decides what the point does to the track.
  virtual bool Filter(Track_t& track, const Trackpoint_t& point) = 0;
  // A new copy, owned by the caller.
  virtual TrackFilterIntf_t* Clone() const = 0;
};

// The base of filters: a flag and ten parameter words, copied unchanged.
class TrackFilter_t : public TrackFilterIntf_t {
 public:
  static constexpr std::size_t kParameterCount = 10;

  explicit TrackFilter_t(std::uint8_t flag) : m_flag(flag) {}
  std::uint8_t GetFlag() const { return m_flag; }
  const std::uint32_t* GetParameters() const { return m_parameters; }

 private:
  std::uint8_t m_flag;
  std::uint32_t m_parameters[kParameterCount] = {};
};

// Adds every point unchanged.
class NullFilter_t : public TrackFilter_t {
 public:
  explicit NullFilter_t(std::uint8_t flag = 1) : TrackFilter_t(flag) {}
  // Adds the point and returns false.
  bool Filter(Track_t& track, const Trackpoint_t& point) override;
  TrackFilterIntf_t* Clone() const override { return new NullFilter_t(*this); }
};

class Track_t {
 public:
  using Segments_t = std::list<TrackSegment_t>;
  static constexpr std::size_t kSegmentSize = 100;

  // Walks every added point once, in the order of addition: the first point
  // of each segment after the first repeats the one before and is skipped.
  class PointIterator_t {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Trackpoint_t;
    using difference_type = std::ptrdiff_t;
    using pointer = const Trackpoint_t*;
    using reference = const Trackpoint_t&;

    PointIterator_t() = default;
    reference operator*() const { return *m_point; }
    pointer operator->() const { return &*m_point; }
    PointIterator_t& operator++();
    PointIterator_t operator++(int) {
      PointIterator_t old = *this;
      ++*this;
      return old;
    }
    bool operator==(const PointIterator_t& other) const {
      return m_segment == other.m_segment && (m_segment == m_segmentsEnd || m_point == other.m_point);
    }

   private:
    friend class Track_t;
    PointIterator_t(Segments_t::const_iterator segment, Segments_t::const_iterator end);

    Segments_t::const_iterator m_segment;
    Segments_t::const_iterator m_segmentsEnd;
    TrackSegment_t::Points_t::const_iterator m_point;
  };

  Track_t();
  Track_t(const Track_t& other);
  Track_t& operator=(const Track_t& other);
  // The points are handed over, not copied; the track moved from is left
  // empty.
  Track_t(Track_t&& other);
  Track_t& operator=(Track_t&& other);

  std::uint8_t GetDisplay() const { return m_display; }
  Color_t GetColor() const { return m_color; }
  const Segments_t& GetSegments() const { return m_segments; }
  const TrackSummary_t& GetSummary() const { return m_summary; }
  const LinkFiles_t& GetLinkFiles() const { return m_linkFiles; }
  TrackFilterIntf_t& GetFilter() const { return *m_filter; }

  void SetDisplay(std::uint8_t display) { m_display = display; }
  void SetColor(Color_t color) { m_color = color; }
  void SetLinkFiles(const LinkFiles_t& files) { m_linkFiles = files; }

  // Appends the point in constant time.
  void AddPoint(const Trackpoint_t& point);
  // Removes every point and resets the summary.
  void Clear();

  PointIterator_t BeginPoints() const { return PointIterator_t(m_segments.begin(), m_segments.end()); }
  PointIterator_t EndPoints() const { return PointIterator_t(m_segments.end(), m_segments.end()); }

  // Owns a clone of the filter.
  void SetFilter(const TrackFilterIntf_t& filter);
  // A null filter with flag 1.
  void ResetFilter();

 private:
  std::uint8_t m_display = 1;
  Color_t m_color = Color_t::None;
  Segments_t m_segments;
  TrackSummary_t m_summary;
  glo::AutoPtr_t<TrackFilterIntf_t> m_filter;
  LinkFiles_t m_linkFiles;
};

}  // namespace gdb
