// Handheld computers that run the maker's navigation software. Their units
// are told apart by class; the kinds themselves are not part of this build.
#pragma once

#include "GDX_Device.h"
#include "GDX_WindowsMobile.h"
#include "GDX_Palm.h"

namespace gdx {

class PocketPD_t : public Device_t {};

}  // namespace gdx
