tell application "Reminders"
	tell list "Work \"Q1\" \\ Plans"
		set idList to id of every reminder
		set nameList to name of every reminder
		set bodyList to body of every reminder
		set completedList to completed of every reminder
		set dueList to due date of every reminder
		set modifiedList to modification date of every reminder
	end tell
end tell
set dueTexts to {}
repeat with i from 1 to count of dueList
	set v to item i of dueList
	if v is missing value then
		set end of dueTexts to ""
	else
		set end of dueTexts to ((year of v) as text) & (ASCII character 29) & (((month of v) as integer) as text) & (ASCII character 29) & ((day of v) as text) & (ASCII character 29) & ((hours of v) as text) & (ASCII character 29) & ((minutes of v) as text) & (ASCII character 29) & ((seconds of v) as text)
	end if
end repeat
set modifiedTexts to {}
repeat with i from 1 to count of modifiedList
	set v to item i of modifiedList
	if v is missing value then
		set end of modifiedTexts to ""
	else
		set end of modifiedTexts to ((year of v) as text) & (ASCII character 29) & (((month of v) as integer) as text) & (ASCII character 29) & ((day of v) as text) & (ASCII character 29) & ((hours of v) as text) & (ASCII character 29) & ((minutes of v) as text) & (ASCII character 29) & ((seconds of v) as text)
	end if
end repeat
set bodyTexts to {}
repeat with i from 1 to count of bodyList
	set v to item i of bodyList
	if v is missing value then
		set end of bodyTexts to ""
	else
		set end of bodyTexts to v
	end if
end repeat
set AppleScript's text item delimiters to (ASCII character 31)
set idText to idList as text
set nameText to nameList as text
set bodyText to bodyTexts as text
set completedText to completedList as text
set dueText to dueTexts as text
set modifiedText to modifiedTexts as text
set AppleScript's text item delimiters to (ASCII character 30)
return {idText, nameText, bodyText, completedText, dueText, modifiedText} as text