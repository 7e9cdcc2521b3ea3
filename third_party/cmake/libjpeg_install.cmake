# libjpeg-turbo's install needs its programs too (cjpeg, djpeg, ...), which
# are not built: its two static libraries and the headers, copied.
file(INSTALL ${BUILD}/libjpeg.a ${BUILD}/libturbojpeg.a DESTINATION ${PREFIX}/lib)
file(INSTALL ${SOURCE}/jpeglib.h ${SOURCE}/jmorecfg.h ${SOURCE}/jerror.h ${SOURCE}/turbojpeg.h ${BUILD}/jconfig.h
     DESTINATION ${PREFIX}/include)
