import { installBridge } from './bridge'
import { createApp } from 'vue'
import { createPinia } from 'pinia'
import App from './App.vue'
import { useThemeStore } from './stores/theme'
import { useSettingsStore } from './stores/settings'
import './styles/fonts.css'
import './styles/tokens.css'
import './styles/boot.css'

installBridge(window as unknown as Parameters<typeof installBridge>[0])

const app = createApp(App)
app.use(createPinia())
useThemeStore().start()
useSettingsStore()
app.mount('#app')
