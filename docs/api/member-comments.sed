# Doxygen reads only its own comment markers. The header documents each
# record field in a plain C comment that opens with the field's byte offset
# (or, for a field of the inputs, trails its declaration); these rules mark
# those comments as the fields' documentation.
#
# A comment on the lines before a field, opening with its offset: "/* 24, in: ..."
s,^\(  \)/\* \([0-9][0-9]*[,:]\),\1/** \2,
# A comment after a field's declaration: "int32_t MethodCode; /* 0..6 */"
s,^\(  [A-Za-z_][A-Za-z0-9_]* [A-Za-z_][A-Za-z0-9_]*\(\[[A-Za-z0-9_]*\]\)\{0\,1\}; *\)/\* ,\1/**< ,
