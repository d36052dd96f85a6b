import { createApp } from 'vue'
import { createPinia } from 'pinia'
import App from './App.vue'
import { useThemeStore } from './stores/theme'
import { useSettingsStore } from './stores/settings'
import './styles/fonts.css'
import './styles/tokens.css'

const app = createApp(App)
app.use(createPinia())
useThemeStore().start()
useSettingsStore()
app.mount('#app')
