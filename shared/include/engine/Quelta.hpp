// The whole public interface of the engine, for hosts and plug-ins. Engine code includes the
// headers it uses instead.
#pragma once

#include <kesto/kesto.hpp>

#include <engine/qelapibase.hpp>
#include <engine/qelapibitmap.hpp>
#include <engine/qelapiboundingbox.hpp>
#include <engine/qelapicallback.hpp>
#include <engine/qelapiconfig.hpp>
#include <engine/qelapieditormanager.hpp>
#include <engine/qelapielementmanager.hpp>
#include <engine/qelapientityclass.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapifile.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapigloballistener.hpp>
#include <engine/qelapikey.hpp>
#include <engine/qelapilinkedlist.hpp>
#include <engine/qelapimath.hpp>
#include <engine/qelapimatrix.hpp>
#include <engine/qelapimodulesystem.hpp>
#include <engine/qelapimouse.hpp>
#include <engine/qelapiobject3d.hpp>
#include <engine/qelapiplane.hpp>
#include <engine/qelapipluginmanager.hpp>
#include <engine/qelapiprofiling.hpp>
#include <engine/qelapiquaternion.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapirendercollection.hpp>
#include <engine/qelapiresourcesystem.hpp>
#include <engine/qelapirmelementmanager.hpp>
#include <engine/qelapiscreenmask.hpp>
#include <engine/qelapismartptr.hpp>
#include <engine/qelapistatistics.hpp>
#include <engine/qelapisystem.hpp>
#include <engine/qelapitimer.hpp>
#include <engine/qelapitypedengineobject.hpp>
#include <engine/qelapivariable.hpp>
#include <engine/qelapivarmanager.hpp>
#include <engine/qelapivector.hpp>
#include <engine/qelapivideo.hpp>
#include <engine/queltaapp.hpp>
