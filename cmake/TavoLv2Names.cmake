# The framework's LV2 client turns every parameter ID into a Turtle name, replacing a
# leading digit with "_": "0_volume" ... "9_volume" would all become "__volume", and an
# LV2 host could only reach one slot's parameters. The LV2 wrapper is built from a copy
# of that client which prefixes such IDs with "p" ("p0_volume"); the IDs themselves and
# every other format are unchanged. LV2 hosts store these names: never change the rule.
#
# JUCE 7 keeps the client in LV2/juce_LV2_Client.cpp, included by the module's
# juce_audio_plugin_client_LV2.cpp; JUCE 8 has it in juce_audio_plugin_client_LV2.cpp
# itself. Whichever file holds the naming line is copied and patched, and the module's
# own LV2 source is left out of the build.
function(tavo_fix_lv2_names target)
    set(client_dir "${JUCE_MODULES_DIR}/juce_audio_plugin_client")
    set(name_from "URL::addEscapeChars (LegacyAudioParameter::getParamID (&param, false), true)")
    set(name_to "URL::addEscapeChars (tavoLv2Name (LegacyAudioParameter::getParamID (&param, false)), true)")
    # Both versions include the LV2 helpers once, just before the client's own code.
    set(common_include "#include <(juce_audio_processors|juce_audio_processors_headless)/format_types/juce_LV2Common.h>")
    set(helper "namespace juce { static String tavoLv2Name (const String& id) { return CharacterFunctions::isDigit (id[0]) ? \"p\" + id : id; } }")

    set(client_file "")
    foreach(candidate "${client_dir}/LV2/juce_LV2_Client.cpp" "${client_dir}/juce_audio_plugin_client_LV2.cpp")
        if(EXISTS "${candidate}")
            file(READ "${candidate}" client)
            string(FIND "${client}" "${name_from}" name_at)
            string(REGEX MATCH "${common_include}" include_line "${client}")
            if(NOT name_at EQUAL -1 AND include_line)
                set(client_file "${candidate}")
                break()
            endif()
        endif()
    endforeach()
    if(NOT client_file)
        message(FATAL_ERROR "The LV2 client of JUCE ${JUCE_VERSION} (${client_dir}) no longer names parameters "
                            "as expected: review the LV2 name fix in ${CMAKE_CURRENT_FUNCTION_LIST_FILE}")
    endif()

    string(REPLACE "${name_from}" "${name_to}" client "${client}")
    string(REPLACE "${include_line}" "${include_line}\n${helper}" client "${client}")
    set(copy "${CMAKE_CURRENT_BINARY_DIR}/lv2/TavoLV2Client.cpp")
    # Written through a copy-if-different, so that configuring again recompiles nothing.
    file(WRITE "${copy}.new" "${client}")
    configure_file("${copy}.new" "${copy}" COPYONLY)
    set_source_files_properties("${client_dir}/juce_audio_plugin_client_LV2.cpp" PROPERTIES HEADER_FILE_ONLY TRUE)
    target_sources(${target} PRIVATE "${copy}")
    # Configure again when the framework's client changes.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${client_file}")
endfunction()
