/*
 * Manages the application reference and ends the error service, whose report dialog must be shown
 * before its DeInit.
 */
#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/queltaapp.hpp>

void Quelta::DeInit()
{
    Quelta::Error.ShowReportDialog(1);
    Quelta::Error.DeInit();
    m_spApplication = nullptr;
}

int Quelta::GetArchiveVersion()
{
    return 11;
}

void Quelta::SetApplication(IQelApp_cl* application)
{
    m_spApplication = application;
}

IQelApp_cl* Quelta::GetApplication()
{
    return m_spApplication;
}
