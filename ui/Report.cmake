# The text report. Its fixed texts are encoded to GBK with Qt's codec when
# the program is built, so the report (and the vellmark-report tool) need no
# Qt when they run.
add_executable(EncodeReportLiterals EncodeReportLiterals.cpp)
target_link_libraries(EncodeReportLiterals PRIVATE Qt6::Core)

set(VM_REPORT_GBK_DIR ${CMAKE_CURRENT_BINARY_DIR}/report-gbk)
add_custom_command(
  OUTPUT ${VM_REPORT_GBK_DIR}/ReportLiteralsGbk.h
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VM_REPORT_GBK_DIR}
  COMMAND EncodeReportLiterals ${VM_REPORT_GBK_DIR}/ReportLiteralsGbk.h
  DEPENDS EncodeReportLiterals ${CMAKE_CURRENT_SOURCE_DIR}/ReportLiterals.h
  COMMENT "Encoding the report's texts to GBK"
  VERBATIM)

add_library(vm_report STATIC Report.cpp ReportFile.cpp ${VM_REPORT_GBK_DIR}/ReportLiteralsGbk.h)
target_include_directories(vm_report PRIVATE ${VM_REPORT_GBK_DIR})
target_link_libraries(vm_report PUBLIC vm_pe)
