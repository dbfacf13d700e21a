// Handheld computers that run the maker's navigation software. Their units
// are told apart by class.
#pragma once

#include "GDX_Device.h"
#include "GDX_PocketPD.h"
#include "GDX_WindowsMobile.h"
#include "GDX_Palm.h"
