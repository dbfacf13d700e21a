// Track points, running summaries, segments and the null filter.
#include "GDB_Track.h"

#include "GEO_Geodesy.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace gdb {

namespace {

// Builds tracks from points added one at a time and keeps running totals of distance, duration,
// bounds and area. Track_t cuts its points into segments, and each later segment opens with a
// repeat of the previous one's last point, so the step across the cut is counted too. AddPoint
// swaps the last segment's share of the track's summary for the new one, and PointIterator_t steps
// over the repeats. A track owns its filter and clones it when copied or moved.
glo::TimeSpan_t Sum(const glo::TimeSpan_t& a, const glo::TimeSpan_t& b) {
  return glo::TimeSpan_t(a.GetSeconds() + b.GetSeconds());
}

}  // namespace

bool Trackpoint_t::operator==(const Trackpoint_t& other) const {
  return m_position == other.m_position && glo::SameOptional(m_time, other.m_time) &&
         glo::SameOptional(m_depth, other.m_depth) && glo::SameOptional(m_temperature, other.m_temperature);
}

// Describes the single step from a to b and counts one point, the one arrived at. TrackSegment_t
// passes its first point as both a and b, so n added points count as n.
TrackSummary_t::TrackSummary_t(const Trackpoint_t& a, const Trackpoint_t& b)
    : m_bounds(geo::Segment_t(a.GetPosition(), b.GetPosition())),
      m_distance(geo::GreatCircleArc_t(geo::Segment_t(a.GetPosition(), b.GetPosition())).GetLength()),
      m_pointCount(1),
      m_firstPoint(a),
      m_lastPoint(b) {
  // Without a time on both points the duration stays unset. A step back in time counts as
  // positive: 100 s to 70 s gives 30 s.
  if (a.GetTime().IsSet() && b.GetTime().IsSet()) {
    m_duration = glo::TimeSpan_t(std::fabs((b.GetTime().Get() - a.GetTime().Get()).GetSeconds()));
  }
  const geo::Position_t& pa = a.GetPosition();
  const geo::Position_t& pb = b.GetPosition();
  // One cross term of the shoelace formula, signed by direction. From longitude 2, latitude 1 to
  // longitude 5, latitude 3 it is 2*3 - 5*1 = 1.
  m_areaSum = static_cast<double>(pa.GetLongitude()) * static_cast<double>(pb.GetLatitude()) -
              static_cast<double>(pb.GetLongitude()) * static_cast<double>(pa.GetLatitude());
  m_minLatitude = std::min(pa.GetLatitude(), pb.GetLatitude());
  m_maxLatitude = std::max(pa.GetLatitude(), pb.GetLatitude());
}

void TrackSummary_t::Add(const TrackSummary_t& other) {
  m_bounds.Extend(other.m_bounds);
  m_distance += other.m_distance;
  m_pointCount += other.m_pointCount;
  m_areaSum += other.m_areaSum;
  if (other.m_duration.IsSet()) {
    m_duration = m_duration.IsSet() ? Sum(m_duration.Get(), other.m_duration.Get()) : other.m_duration.Get();
  }
  m_minLatitude = std::min(m_minLatitude, other.m_minLatitude);
  m_maxLatitude = std::max(m_maxLatitude, other.m_maxLatitude);
}

// Unlike Add, this depends on order: the first point is kept once set, the last point follows the
// latest summary.
void TrackSummary_t::Append(const TrackSummary_t& other) {
  Add(other);
  if (!m_firstPoint.IsSet() && other.m_firstPoint.IsSet()) m_firstPoint = other.m_firstPoint;
  if (other.m_lastPoint.IsSet()) m_lastPoint = other.m_lastPoint;
}

void TrackSegment_t::AddPoint(const Trackpoint_t& point) {
  if (m_points.empty()) {
    m_summary.Append(TrackSummary_t(point, point));
  } else {
    m_summary.Append(TrackSummary_t(m_points.back(), point));
  }
  m_points.push_back(point);
}

bool NullFilter_t::Filter(Track_t& track, const Trackpoint_t& point) {
  track.AddPoint(point);
  return false;
}

Track_t::PointIterator_t::PointIterator_t(Segments_t::const_iterator segment, Segments_t::const_iterator end)
    : m_segment(segment), m_segmentsEnd(end) {
  while (m_segment != m_segmentsEnd && m_segment->GetPoints().empty()) ++m_segment;
  if (m_segment != m_segmentsEnd) m_point = m_segment->GetPoints().begin();
}

Track_t::PointIterator_t& Track_t::PointIterator_t::operator++() {
  ++m_point;
  // A loop, because a segment holding only the repeated point must be passed over too. With {A, B,
  // C} and {C, D}, leaving the first C skips the second and lands on D.
  while (m_point == m_segment->GetPoints().end()) {
    if (++m_segment == m_segmentsEnd) break;
    m_point = m_segment->GetPoints().begin();
    if (m_point != m_segment->GetPoints().end()) ++m_point;  // repeats the previous segment's last point
  }
  return *this;
}

// Copying and moving call Clone on the filter unchecked, so a track has one from the start.
Track_t::Track_t() { ResetFilter(); }

Track_t::Track_t(const Track_t& other)
    : m_display(other.m_display),
      m_color(other.m_color),
      m_segments(other.m_segments),
      m_summary(other.m_summary),
      m_filter(other.GetFilter().Clone()),
      m_linkFiles(other.m_linkFiles) {}

Track_t& Track_t::operator=(const Track_t& other) {
  if (this == &other) return *this;
  TrackFilterIntf_t* filter = other.GetFilter().Clone();
  m_display = other.m_display;
  m_color = other.m_color;
  m_segments = other.m_segments;
  m_summary = other.m_summary;
  m_filter.Reset(filter);
  m_linkFiles = other.m_linkFiles;
  return *this;
}

Track_t::Track_t(Track_t&& other)
    : m_display(other.m_display),
      m_color(other.m_color),
      m_segments(std::move(other.m_segments)),
      m_summary(other.m_summary),
      m_filter(other.GetFilter().Clone()),
      m_linkFiles(std::move(other.m_linkFiles)) {
  // The filter was cloned, not taken, so other keeps its own and can be filled again.
  other.Clear();
}

Track_t& Track_t::operator=(Track_t&& other) {
  if (this == &other) return *this;
  TrackFilterIntf_t* filter = other.GetFilter().Clone();
  m_display = other.m_display;
  m_color = other.m_color;
  m_segments = std::move(other.m_segments);
  m_summary = other.m_summary;
  m_filter.Reset(filter);
  m_linkFiles = std::move(other.m_linkFiles);
  other.Clear();
  return *this;
}

void Track_t::AddPoint(const Trackpoint_t& point) {
  if (m_segments.empty()) {
    m_segments.emplace_back();
    m_summary.m_firstPoint = point;
  } else if (m_segments.back().GetPoints().size() == kSegmentSize) {
    m_segments.emplace_back(m_segments.back().GetPoints().back());
  } else {
    // The last segment's old totals come out here and its new ones go in below, so no step counts
    // twice. With 60 s in full segments and 10 s in the last, a point 5 s later gives 70 - 10 + 15
    // = 75.
    const TrackSummary_t& old = m_segments.back().GetSummary();
    m_summary.m_distance -= old.m_distance;
    if (old.m_duration.IsSet() && m_summary.m_duration.IsSet()) {
      m_summary.m_duration = glo::TimeSpan_t(m_summary.m_duration->GetSeconds() - old.m_duration->GetSeconds());
    }
    m_summary.m_areaSum -= old.m_areaSum;
  }
  TrackSegment_t& last = m_segments.back();
  last.AddPoint(point);
  const TrackSummary_t& now = last.GetSummary();
  m_summary.m_distance += now.m_distance;
  m_summary.m_bounds.Extend(now.m_bounds);
  if (now.m_duration.IsSet()) {
    m_summary.m_duration =
        m_summary.m_duration.IsSet() ? Sum(m_summary.m_duration.Get(), now.m_duration.Get()) : now.m_duration.Get();
  }
  m_summary.m_areaSum += now.m_areaSum;
  m_summary.m_minLatitude = std::min(m_summary.m_minLatitude, now.m_minLatitude);
  m_summary.m_maxLatitude = std::max(m_summary.m_maxLatitude, now.m_maxLatitude);
  m_summary.m_lastPoint = point;
  // Counted directly, since the segments' own counts would include the repeated points.
  ++m_summary.m_pointCount;
}

// Display mode, colour, link files and filter stay as they are.
void Track_t::Clear() {
  m_segments.clear();
  m_summary = TrackSummary_t();
}

void Track_t::SetFilter(const TrackFilterIntf_t& filter) { m_filter.Reset(filter.Clone()); }

void Track_t::ResetFilter() { m_filter.Reset(new NullFilter_t(1)); }

}  // namespace gdb
