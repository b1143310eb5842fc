# Writes a text file for DOS: the source's LF line ends become CR LF. The
# source must be printable ASCII (a subset of code page 437) in lines of at
# most 78 characters, so that it reads right in TYPE and EDIT on an 80-column
# screen.
#
# cmake -DSOURCE=FILE -DOUTPUT_TEXT=FILE -P dos_text.cmake (or include() it
# with the two variables set)
file(READ "${SOURCE}" text)
if(text MATCHES "[^\n -~]")
  message(FATAL_ERROR "${SOURCE}: only printable ASCII and LF line ends belong in a DOS text")
endif()
if(NOT text MATCHES "\n$")
  message(FATAL_ERROR "${SOURCE}: the last line has no line end")
endif()
string(REPEAT "[^\n]" 79 too_long)
if(text MATCHES "${too_long}")
  message(FATAL_ERROR "${SOURCE}: a line is longer than 78 characters")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUTPUT_TEXT}" "${text}")
