# SPDX-License-Identifier: MIT
#
# AddressSanitizer and UndefinedBehaviorSanitizer; any finding ends the run with an error.
if(TEMPERATURE_REPORT_SANITIZE)
    set(temperature_report_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=all)
    target_compile_options(temperature_report PRIVATE
        ${temperature_report_sanitizers} -fno-omit-frame-pointer)
    target_link_options(temperature_report PRIVATE ${temperature_report_sanitizers})
endif()
