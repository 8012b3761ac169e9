# Installs each component into a fresh folder and compares the files with what a Windows machine needs: the control
# and its resource module; the stand-ins with the engine; nothing for Wine alone (ncrypt.dll), no test program and
# no import library.
# cmake -DBUILD_DIR=... -DWORK_DIR=... -P CheckInstall.cmake

set(control_files
    bin/qdqel.ocx
    bin/en-US/qdqel.ocx.mui)
set(standin_files
    bin/JCK.dll
    bin/JCMSDK.dll
    bin/KpxCore.dll
    bin/MODULE.INI
    bin/TcpXSvc.dll
    bin/qdqel32.exe
    bin/qelfile.dll
    bin/qellogon.dll
    bin/setkeep.dll
    bin/vlmmui.dll
    bin/webnames.dll)

set(failures "")

# install_and_compare(LABEL COMPONENT-OR-EMPTY EXPECTED...)
function(install_and_compare label component)
    set(prefix ${WORK_DIR}/${label})
    file(REMOVE_RECURSE ${prefix})
    set(component_args "")
    if(component)
        set(component_args --component ${component})
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} ${component_args}
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        message(SEND_ERROR "${label}: cmake --install failed:\n${output}")
        return()
    endif()
    file(GLOB_RECURSE installed RELATIVE ${prefix} ${prefix}/*)
    list(SORT installed)
    set(expected ${ARGN})
    list(SORT expected)
    set(missing ${expected})
    list(REMOVE_ITEM missing ${installed})
    set(extra ${installed})
    list(REMOVE_ITEM extra ${expected})
    if(missing OR extra)
        message(SEND_ERROR "${label}: missing [${missing}], not wanted [${extra}]")
    else()
        list(LENGTH installed count)
        message(STATUS "${label}: the ${count} files expected")
    endif()
endfunction()

install_and_compare(control control ${control_files})
install_and_compare(standins standins ${standin_files})
install_and_compare(everything "" ${control_files} ${standin_files})
# The whole install stays for the test that loads the control from it.
