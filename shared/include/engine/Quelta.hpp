// The whole public interface of the engine, for hosts and plug-ins. Engine code includes the
// headers it uses instead.
#pragma once

#include <kesto/kesto.hpp>

#include <engine/qelapibitmap.hpp>
#include <engine/qelapicallback.hpp>
#include <engine/qelapielementmanager.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapifile.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapigloballistener.hpp>
#include <engine/qelapimodulesystem.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapiresourcesystem.hpp>
#include <engine/qelapirmelementmanager.hpp>
#include <engine/qelapiscreenmask.hpp>
#include <engine/qelapismartptr.hpp>
#include <engine/qelapisystem.hpp>
#include <engine/qelapitypedengineobject.hpp>
