// The parsed launch file of an instance and its readers, the built-in INI defaults, the serialisation of the
// parsed file and the writer that turns it into an INI file on disk for a file-mode launch.
//
// Runs on the host's apartment thread; a parsed launch-file object belongs to its instance.
#pragma once

#include <cstdint>

#include "imports/qelfile.h"
#include "qco/QcoRecords.h"
#include "runtime/Status.h"

// Status of QELFile_create; the instance's raw launch data are freed either way.
QcoStatus CreateLaunchFileObject(QcoInstance instance, QelFileHandle* handle);
QcoStatus DestroyLaunchFileObject(QcoInstance instance);

// The size the value needs (length + 1); the text goes into `buffer` when it fits. Without a value the default
// is given; an empty default gives an empty text and 0.
std::uint32_t ReadLaunchFileParameter(QcoInstance instance, const char* section, const char* key, const char* fallback,
                                      char* buffer, std::uint32_t size);
// The length of the value, in a new QcoMem text in *out.
std::uint32_t GetLaunchFileStringAlloc(QcoInstance instance, const char* section, const char* key, const char* fallback,
                                       char** out);
// 1 when the file had the key (out = its boolean or number), 0 when not (out = fallback).
std::uint32_t GetLaunchFileBool(QcoInstance instance, const char* section, const char* key, std::uint32_t fallback,
                                std::uint32_t* out);
std::uint32_t GetLaunchFileNumber(QcoInstance instance, const char* section, const char* key, std::uint32_t fallback,
                                  std::uint32_t* out);

// 0; 0xFFFFFFFF for a size query (size 0), with the length needed; 41 when the buffer is too small.
QcoStatus SerializeLaunchFile(QcoInstance instance, void* buffer, std::uint32_t size, std::uint32_t* length);
QcoStatus DeserializeLaunchFile(QcoInstance instance, QelFileHandle* handle, const void* data);
// The launch text as UTF-8 in two identical QcoMem copies; 21 without parsed file or on a failed conversion.
QcoStatus SerializeLaunchTextUtf8(QcoInstance instance, char** text, char** copy);
// Writes every section but "Encoding" into an INI file: 0; 10 when a section, key or value holds a line break;
// 25 when a write fails. Values are written whole.
QcoStatus WriteParsedLaunchFile(QcoInstance instance, const char* path);
QcoStatus WriteRawLaunchTextUtf8(QcoInstance instance, const char* path);
// 1 when the launch data are held in memory and the path is none of the instance's three INI paths.
std::uint32_t UsesInMemoryLaunchData(QcoInstance instance, const char* path);

// The built-in default of a key of "module.ini" or "qdclient.ini" (the last part of `path`, case ignored): the
// length copied, 0 when the table has none.
std::uint32_t IniDefaults_Lookup(const char* section, const char* key, char* buffer, std::uint32_t size,
                                 const char* path);
// 1 with the value for "ON", "TRUE", "Yes", "1", "OFF", "FALSE", "No", "0" (case ignored); 0 for other texts.
std::uint32_t ParseBoolText(const char* text, std::uint32_t* out);
// Size in bytes of a zero-separated list, both final zeros included.
std::uint32_t MultiStringSize(const char* list);

// The running system's version as the library saw it at its start; all zero before.
struct CachedOsVersion {
    std::uint32_t major;
    std::uint32_t minor;
    std::uint32_t level;  // the code of the version ladder
};
// Keeps the version ladder's answer; 0. Called once at library start, before any control exists.
QcoStatus CacheOsVersion();
CachedOsVersion GetCachedOsVersion();
