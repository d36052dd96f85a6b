import { onActivated, onBeforeUnmount, onDeactivated, onMounted } from 'vue'

/**
 * Runs `show` when the view comes on screen and `hide` when it leaves,
 * whether or not it is kept alive while hidden: once per showing.
 */
export function whileShown(show: () => void, hide: () => void = () => {}): void {
  let shown = false
  const on = () => {
    if (shown) return
    shown = true
    show()
  }
  const off = () => {
    if (!shown) return
    shown = false
    hide()
  }
  onMounted(on)
  onActivated(on)
  onDeactivated(off)
  onBeforeUnmount(off)
}
