// Hardware and system facts from Windows Management Instrumentation. Vlm_Wmi holds one connection to the local
// "ROOT\cimv2" namespace, made on the first query and retried by the next one after a failure. The connection makes
// a calling thread without COM a single-threaded apartment until the object is destroyed (a thread already in the
// multithreaded apartment is asked there), and sets the process's COM security once. A Vlm_Wmi is used and destroyed
// on the thread that made it; the Pal_Wmi_ functions make one for each question, so any thread may ask.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <cstdint>
#include <string>
#include <vector>

struct IWbemLocator;
struct IWbemServices;

class Vlm_Wmi {
public:
    Vlm_Wmi() = default;
    ~Vlm_Wmi();
    Vlm_Wmi(const Vlm_Wmi&) = delete;
    Vlm_Wmi& operator=(const Vlm_Wmi&) = delete;

    // True when the class has at least one instance.
    bool Vlm_Wmi_HasInstance(const wchar_t* className);
    // The property of the first instance, when it is a 32-bit integer.
    bool Vlm_Wmi_QueryIntProperty(const wchar_t* className, const wchar_t* propertyName, std::int32_t* value);
    // The integer property of every instance that has one; `values` is emptied once the query is accepted.
    bool Vlm_Wmi_QueryIntProperties(const wchar_t* className, const wchar_t* propertyName,
                                    std::vector<std::uint32_t>* values);
    // Element 0 of the property of the first instance, when it is an array of 32-bit integers. An empty array
    // gives false.
    bool Vlm_Wmi_QueryIntArrayProperty(const wchar_t* className, const wchar_t* propertyName, std::int32_t* value);
    // The text property of the first instance in the ANSI code page, without white space at either end.
    bool Vlm_Wmi_QueryStringProperty(const wchar_t* className, const wchar_t* propertyName, std::string* value);

    bool Vlm_Wmi_Connect();

private:
    IWbemLocator* locator_ = nullptr;
    IWbemServices* services_ = nullptr;
    bool connected_ = false;
    bool comInitialized_ = false;  // this object's CoInitializeEx, undone by its destructor
};

// The same questions, each on a connection of its own, answered 1 or 0.
std::uint32_t Pal_Wmi_HasInstance(const wchar_t* className);
std::uint32_t Pal_Wmi_QueryIntProperty(const wchar_t* className, const wchar_t* propertyName, std::int32_t* value);
std::uint32_t Pal_Wmi_QueryIntArrayProperty(const wchar_t* className, const wchar_t* propertyName, std::int32_t* value);
// Hands out the text as a heap block (malloc) that the caller frees. A failed query leaves `value` as it was; a
// failed copy sets it to null; both give 0.
std::uint32_t Pal_Wmi_QueryStringProperty(const wchar_t* className, const wchar_t* propertyName, char** value);

// Element 0 of a one-dimensional array of 32-bit integers; false for an empty array.
bool Pal_Wmi_FirstArrayElement(SAFEARRAY* array, std::int32_t* value);

// Removes what the C locale counts as white space at both ends.
std::string Pal_Wmi_TrimText(std::string text);
