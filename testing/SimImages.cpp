/*
 * Answers the image packets of a simulated unit from a state shared with the test. List, group,
 * name and definition queries read that state directly. A transfer starts with packet 881, moves
 * palette and pixels under a changing cookie, and ends with 883, which stores the pixels received.
 * The handlers share one Transfer_t, so only one transfer is open at a time; wrong cookies and
 * out-of-place packets set protocolError but are still processed.
 */
#include "SimImages.h"

#include <algorithm>

namespace tst {

namespace {

// Little-endian. Too few bytes give a value that checkCookie will not take for the current cookie.
// The top byte is widened before the shift, so it cannot run into the sign of an int.
std::uint32_t Get32(const std::vector<std::uint8_t>& d, std::size_t at) {
  if (d.size() < at + 4) return 0xFFFFFFFF;
  return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | static_cast<std::uint32_t>(d[at + 3]) << 24;
}

std::uint16_t Get16(const std::vector<std::uint8_t>& d) { return d.size() < 2 ? 0xFFFF : d[0] | d[1] << 8; }

// Puts the cookie, lowest byte first, ahead of the payload: 0x5207 becomes 07 52 00 00.
std::vector<std::uint8_t> Cookie(std::uint32_t c, std::vector<std::uint8_t> rest = {}) {
  // Sized up front: growing a four-byte vector trips a false bounds warning
  // of the optimiser in release builds.
  std::vector<std::uint8_t> out(4 + rest.size());
  for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(c >> (8 * i));
  std::copy(rest.begin(), rest.end(), out.begin() + 4);
  return out;
}

// The closing zero is part of the payload, so an unknown name is sent as one zero byte, not as an
// empty packet.
std::vector<std::uint8_t> Text(const std::string& s) {
  std::vector<std::uint8_t> out(s.begin(), s.end());
  out.push_back(0);
  return out;
}

// A null image means that no transfer is open. Received pixels gather in written until packet 883.
struct Transfer_t {
  SimImage_t* image = nullptr;
  std::uint32_t cookie = 0x5100;
  std::size_t readAt = 0;
  std::vector<std::uint8_t> written;
  bool wrote = false;
};

}  // namespace

std::shared_ptr<SimImageState_t> InstallSimImages(SimCore_t& core, SimImageState_t initial) {
  auto state = std::make_shared<SimImageState_t>(std::move(initial));
  auto transfer = std::make_shared<Transfer_t>();
  using Frames = std::vector<iol::Frame_t>;
  // The pointer leads into state->images, so that vector must not grow or shrink while a transfer
  // holds it.
  auto find = [state](std::uint16_t id) -> SimImage_t* {
    for (SimImage_t& image : state->images) {
      if (image.id == id) return &image;
    }
    return nullptr;
  };
  // Every PC packet of a transfer must carry the cookie last sent.
  auto checkCookie = [state, transfer](const iol::Frame_t& f) {
    // The error flag stays set once raised. The cookie advances even after a mismatch: a transfer
    // opened with 0x5200 expects 0x5200 first, then 0x5207, then 0x520E.
    if (!transfer->image || Get32(f.GetBytes(), 0) != transfer->cookie) state->protocolError = true;
    transfer->cookie += 7;
    return transfer->cookie;
  };
  core.SetAnswer(888, [state](const iol::Frame_t&) {
    std::vector<std::uint8_t> ids;
    for (const auto& g : state->groups) ids.push_back(g.first);
    return Frames{iol::Frame_t(889, ids)};
  });
  core.SetAnswer(890, [state](const iol::Frame_t& f) {
    for (const auto& g : state->groups) {
      if (!f.GetBytes().empty() && g.first == f.GetBytes()[0]) return Frames{iol::Frame_t(891, Text(g.second))};
    }
    return Frames{iol::Frame_t(891, Text(""))};
  });
  core.SetAnswer(877, [state](const iol::Frame_t&) {
    std::vector<std::uint8_t> list;
    for (const SimImage_t& image : state->images) {
      // Four bytes per image, the id lowest byte first: id 0x0102 starts with 02 01.
      list.insert(list.end(), {static_cast<std::uint8_t>(image.id), static_cast<std::uint8_t>(image.id >> 8),
                               image.attribute, image.group});
    }
    return Frames{iol::Frame_t(878, list)};
  });
  core.SetAnswer(875, [find](const iol::Frame_t& f) {
    SimImage_t* image = find(Get16(f.GetBytes()));
    return Frames{iol::Frame_t(876, Text(image ? image->name : ""))};
  });
  core.SetAnswer(879, [find](const iol::Frame_t& f) {
    SimImage_t* image = find(Get16(f.GetBytes()));
    return Frames{iol::Frame_t(880, image ? image->definition : std::vector<std::uint8_t>{})};
  });
  core.SetAnswer(881, [find, transfer, state](const iol::Frame_t& f) {
    if (transfer->image) state->protocolError = true;
    // Taken before the reset below, which would bring back the starting cookie and let the
    // previous transfer's values match again.
    const std::uint32_t cookie = transfer->cookie + 0x100;
    *transfer = Transfer_t{};
    transfer->image = find(Get16(f.GetBytes()));
    transfer->cookie = cookie;
    if (!transfer->image) state->protocolError = true;
    return Frames{iol::Frame_t(882, Cookie(transfer->cookie))};
  });
  core.SetAnswer(886, [transfer, checkCookie](const iol::Frame_t& f) {
    const std::uint32_t c = checkCookie(f);
    return Frames{iol::Frame_t(887, Cookie(c, transfer->image ? transfer->image->palette : std::vector<std::uint8_t>{}))};
  });
  core.SetAnswer(887, [transfer, checkCookie](const iol::Frame_t& f) {
    const std::uint32_t c = checkCookie(f);
    // The palette changes at once, while pixels wait for packet 883.
    if (transfer->image) transfer->image->palette.assign(f.GetBytes().begin() + 4, f.GetBytes().end());
    return Frames{iol::Frame_t(886, Cookie(c))};
  });
  core.SetAnswer(884, [state, transfer, checkCookie](const iol::Frame_t& f) {
    const std::uint32_t c = checkCookie(f);
    std::vector<std::uint8_t> data;
    if (transfer->image) {
      const std::vector<std::uint8_t>& pixels = transfer->image->pixels;
      // Once everything is sent, n is 0 and the answer holds only the cookie. 250 bytes in chunks
      // of 100 go out as 100, 100, 50, then none.
      const std::size_t n = std::min(state->sendChunk, pixels.size() - transfer->readAt);
      data.assign(pixels.begin() + static_cast<std::ptrdiff_t>(transfer->readAt),
                  pixels.begin() + static_cast<std::ptrdiff_t>(transfer->readAt + n));
      transfer->readAt += n;
    }
    return Frames{iol::Frame_t(885, Cookie(c, data))};
  });
  core.SetAnswer(885, [state, transfer, checkCookie](const iol::Frame_t& f) {
    const std::uint32_t c = checkCookie(f);
    if (f.GetBytes().size() >= 4) {
      transfer->written.insert(transfer->written.end(), f.GetBytes().begin() + 4, f.GetBytes().end());
      // Counts the data without the four cookie bytes.
      state->dataSizes.push_back(f.GetBytes().size() - 4);
    }
    transfer->wrote = true;
    return Frames{iol::Frame_t(884, Cookie(c))};
  });
  core.SetAnswer(883, [transfer, checkCookie](const iol::Frame_t& f) {
    // Must run before the image is cleared, as a null image counts as a protocol error.
    checkCookie(f);
    // Without wrote, a transfer that only read would replace the pixels with nothing.
    if (transfer->image && transfer->wrote) transfer->image->pixels = transfer->written;
    transfer->image = nullptr;
    return Frames{};
  });
  return state;
}

}  // namespace tst
