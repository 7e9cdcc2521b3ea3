# Writes IN as OUT for Windows: @VERSION@ filled in, a UTF-8 byte-order mark,
# CRLF line ends.
cmake_minimum_required(VERSION 3.25)
file(READ ${IN} text)
string(CONFIGURE "${text}" text @ONLY)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
string(ASCII 239 187 191 bom)
file(WRITE ${OUT} "${bom}${text}")
