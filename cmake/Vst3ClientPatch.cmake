# JUCE's VST3 client, compiled from a patched copy.
#
# The copy lives in the build tree: the files the patch touches and the client
# source that includes them, in the layout of JUCE's modules directory. The
# repository holds only the patch. Configuring fails if the patch does not
# apply exactly to the JUCE found.
#
# The VST3 wrapper reaches a plug-in through the interface target
# juce_audio_plugin_client_VST3 (its INTERFACE_SOURCES); pointing its VST3
# source at the copy is all it takes, before or after juce_add_plugin.

option (KESTREL_PATCH_VST3_CLIENT
    "Compile JUCE's VST3 client with the project's mends (OFF only to reproduce the faults)" ON)

set (kestrel_vst3_patch "${CMAKE_CURRENT_LIST_DIR}/patches/juce-7.0.5-vst3-client.patch")

if (NOT KESTREL_PATCH_VST3_CLIENT)
    message (WARNING "KESTREL_PATCH_VST3_CLIENT is OFF: JUCE's VST3 client is compiled unpatched.")
    return()
endif()

if (NOT TARGET juce_audio_plugin_client_VST3)
    message (FATAL_ERROR "Vst3ClientPatch: JUCE defines no target juce_audio_plugin_client_VST3; "
                         "include this file after find_package(JUCE).")
endif()

set (kestrel_juce_modules "${JUCE_MODULES_DIR}")
set (kestrel_vst3_source "${kestrel_juce_modules}/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp")

# Every wrapper target lists all of the module's format sources (each compiles
# to nothing unless its format is built); the VST3 one must be among them.
get_target_property (kestrel_vst3_sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
list (FIND kestrel_vst3_sources "${kestrel_vst3_source}" kestrel_vst3_index)
if (kestrel_vst3_index EQUAL -1)
    message (FATAL_ERROR "Vst3ClientPatch: juce_audio_plugin_client_VST3 does not compile ${kestrel_vst3_source} "
                         "(it has: ${kestrel_vst3_sources}). Check the patch against this JUCE.")
endif()

find_program (KESTREL_PATCH_EXECUTABLE patch)
if (NOT KESTREL_PATCH_EXECUTABLE)
    message (FATAL_ERROR "Vst3ClientPatch: GNU patch is needed (Debian package 'patch').")
endif()

# Relative to the modules directory: the client's source, the wrapper it
# includes and the header the patch changes. Only these are copied: the
# wrapper's other relative includes (../utility/...) must reach the package's
# own files, which the module header includes too (see the include directory
# added below).
set (kestrel_vst3_copied_files
    juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp
    juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp
    juce_audio_processors/format_types/juce_VST3Common.h)

set (kestrel_vst3_stage "${CMAKE_BINARY_DIR}/juce-vst3-client-stage")
set (kestrel_vst3_copy "${CMAKE_BINARY_DIR}/juce-vst3-client")

# Patch a fresh copy in a staging directory, then move over only what
# changed, so a new configure doesn't recompile the wrapper for nothing.
file (REMOVE_RECURSE "${kestrel_vst3_stage}")
foreach (f IN LISTS kestrel_vst3_copied_files)
    if (NOT EXISTS "${kestrel_juce_modules}/${f}")
        message (FATAL_ERROR "Vst3ClientPatch: ${kestrel_juce_modules}/${f} is missing. Check the patch against this JUCE.")
    endif()
    get_filename_component (dir "${f}" DIRECTORY)
    file (COPY "${kestrel_juce_modules}/${f}" DESTINATION "${kestrel_vst3_stage}/${dir}")
    set_property (DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${kestrel_juce_modules}/${f}")
endforeach()
set_property (DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${kestrel_vst3_patch}")

# --fuzz=0: every context line must match; --binary: the sources and the
# patch both have CRLF line endings, keep them byte for byte.
execute_process (
    COMMAND "${KESTREL_PATCH_EXECUTABLE}" -p1 --binary --forward --batch --fuzz=0
            --no-backup-if-mismatch --reject-file=- -d "${kestrel_vst3_stage}" -i "${kestrel_vst3_patch}"
    RESULT_VARIABLE patch_result
    OUTPUT_VARIABLE patch_output
    ERROR_VARIABLE patch_output)
if (NOT patch_result EQUAL 0)
    message (FATAL_ERROR "Vst3ClientPatch: ${kestrel_vst3_patch} does not apply to the JUCE in "
                         "${kestrel_juce_modules}:\n${patch_output}")
endif()

# Each hunk leaves a marked line; check that every one of them landed.
function (kestrel_vst3_require file text)
    file (READ "${kestrel_vst3_stage}/${file}" content)
    string (FIND "${content}" "${text}" at)
    if (at EQUAL -1)
        message (FATAL_ERROR "Vst3ClientPatch: after patching, ${file} lacks '${text}'.")
    endif()
endfunction()
kestrel_vst3_require (juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp
    "#include \"../../juce_audio_processors/format_types/juce_VST3Common.h\"")
kestrel_vst3_require (juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp
    "privateDataSize <= bytesBeforeSizeWord - sizeof (uint64)")
kestrel_vst3_require (juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp
    "auto privateData = readPrivateData (data, static_cast<size_t> (sizeInBytes));")
kestrel_vst3_require (juce_audio_processors/format_types/juce_VST3Common.h
    "const auto& mapping = map[busIndex];")

foreach (f IN LISTS kestrel_vst3_copied_files)
    configure_file ("${kestrel_vst3_stage}/${f}" "${kestrel_vst3_copy}/${f}" COPYONLY)
endforeach()
# Nothing else may lie in the copy: a stray file would be found first by the
# wrapper's relative includes.
file (GLOB_RECURSE kestrel_vst3_present RELATIVE "${kestrel_vst3_copy}" "${kestrel_vst3_copy}/*")
list (REMOVE_ITEM kestrel_vst3_present ${kestrel_vst3_copied_files})
foreach (f IN LISTS kestrel_vst3_present)
    file (REMOVE "${kestrel_vst3_copy}/${f}")
endforeach()
file (REMOVE_RECURSE "${kestrel_vst3_stage}")

list (REMOVE_AT kestrel_vst3_sources ${kestrel_vst3_index})
list (INSERT kestrel_vst3_sources ${kestrel_vst3_index}
    "${kestrel_vst3_copy}/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp")
set_property (TARGET juce_audio_plugin_client_VST3 PROPERTY INTERFACE_SOURCES "${kestrel_vst3_sources}")

# "../utility/X.h" in the copied wrapper is not found beside it, so the search
# goes on through the include directories: this one leads to the package's
# juce_audio_plugin_client/utility/X.h.
target_include_directories (juce_audio_plugin_client_VST3 INTERFACE
    "${kestrel_juce_modules}/juce_audio_plugin_client/VST3")

message (STATUS "Vst3ClientPatch: JUCE's VST3 client is compiled from ${kestrel_vst3_copy}")
