// The whole base library.
#pragma once

#include "dynarray.hpp"
#include "kestobase.hpp"
#include "kestoinit.hpp"
#include "kestomemory.hpp"
#include "kestomessage.hpp"
#include "varchive.hpp"
#include "vassert.hpp"
#include "vcolorref.hpp"
#include "vfilestream.hpp"
#include "vplist.hpp"
#include "vrefcounter.hpp"
#include "vstring.hpp"
#include "vtype.hpp"
#include "vvertex.hpp"
