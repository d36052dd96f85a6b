tell application "Reminders"
	tell list "Work \"Q1\" \\ Plans"
		set r to make new reminder with properties {name:"Call \"Bob\" \\ re: ABCD", body:"first line
second \"quoted\" line", completed:true}
		set dueDate to current date
		set day of dueDate to 1
		set year of dueDate to 2026
		set month of dueDate to 3
		set day of dueDate to 31
		set time of dueDate to 86399
		set due date of r to dueDate
		return id of r
	end tell
end tell