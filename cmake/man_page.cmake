# Writes the man page of one program or script from its --help with help2man.
#   cmake -DHELP2MAN=... -DNAME=<installed name> -DCOMMAND=<file to run>
#         -DDESCRIPTION=<one line> -DVERSION=<project version> -DOUTPUT=<page> -P man_page.cmake
# help2man names the page after the command it runs, so the command runs through a
# link under its installed name. A command whose --version prints nothing usable
# gets the project's version.
get_filename_component(output_dir "${OUTPUT}" DIRECTORY)
set(link_dir "${output_dir}/commands")
file(MAKE_DIRECTORY "${link_dir}")
file(CREATE_LINK "${COMMAND}" "${link_dir}/${NAME}" SYMBOLIC)

execute_process(COMMAND "${link_dir}/${NAME}" --version
                RESULT_VARIABLE version_status OUTPUT_VARIABLE version_text ERROR_QUIET)
set(version_option)
if(NOT version_status EQUAL 0 OR NOT version_text MATCHES "[0-9]+\\.[0-9]+")
    set(version_option "--version-string=${VERSION}")
endif()

execute_process(COMMAND "${HELP2MAN}" --no-info --no-discard-stderr ${version_option}
                        "--name=${DESCRIPTION}" "--output=${OUTPUT}" "${link_dir}/${NAME}"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    file(REMOVE "${OUTPUT}")
    message(FATAL_ERROR "help2man could not write the man page of ${NAME} from ${COMMAND} --help")
endif()
