# The text files of the Windows zip: CR LF line ends, which older Notepad
# needs, and no blank lines at the start or the end or two together (groff's
# page margins).
{ sub(/\r$/, "") }
/^[ \t]*$/ { blank = started; next }
{
	if (blank)
		printf "\r\n"
	blank = 0
	started = 1
	printf "%s\r\n", $0
}
